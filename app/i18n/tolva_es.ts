<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>AccountSession</name>
    <message>
        <source>No token received.</source>
        <translation>No se recibió ningún token.</translation>
    </message>
    <message>
        <source>Report failed: %1</source>
        <translation>Falló el informe: %1</translation>
    </message>
    <message numerus="yes">
        <source>Reports reach the Tolva server again after %n failed</source>
        <translation>
            <numerusform>Los informes vuelven a llegar al servidor de Tolva tras %n fallido</numerusform>
            <numerusform>Los informes vuelven a llegar al servidor de Tolva tras %n fallidos</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AccountTab</name>
    <message>
        <source>Live stats on your phone</source>
        <translation>Estadísticas en directo en tu móvil</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Correo electrónico</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Password (8+ characters)</source>
        <translation>Contraseña (8 caracteres o más)</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Iniciar sesión</translation>
    </message>
    <message>
        <source>Create account</source>
        <translation>Crear cuenta</translation>
    </message>
    <message>
        <source>Signed in as %1. This %2 shows up on %3 as &quot;%4&quot;.</source>
        <translation>Sesión iniciada como %1. Este %2 aparece en %3 como «%4».</translation>
    </message>
    <message>
        <source>Signed in. This %2 shows up on %3 as &quot;%4&quot;.</source>
        <translation>Sesión iniciada. Este %2 aparece en %3 como «%4».</translation>
    </message>
    <message>
        <source>Open website</source>
        <translation>Abrir sitio web</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>Cerrar sesión</translation>
    </message>
    <message>
        <source>No web browser could be opened. The website is at %1</source>
        <translation>No se pudo abrir ningún navegador web. El sitio web está en %1</translation>
    </message>
</context>
<context>
    <name>AppModel</name>
    <message>
        <source>app closed</source>
        <translation>aplicación cerrada</translation>
    </message>
    <message>
        <source>Sign in to your Tolva account first (Account tab). It keeps your stats and the fee count.</source>
        <translation>Primero inicia sesión en tu cuenta de Tolva (pestaña Cuenta). Guarda tus estadísticas y el recuento de la comisión.</translation>
    </message>
    <message>
        <source>Enter your Kryptex username (for example krxABC123) or a Monero wallet address.</source>
        <translation>Introduce tu usuario de Kryptex (por ejemplo krxABC123) o una dirección de monedero de Monero.</translation>
    </message>
    <message>
        <source>Worker name: letters, digits, - and _ only (up to 32).</source>
        <translation>Nombre del worker: solo letras, cifras, - y _ (hasta 32).</translation>
    </message>
    <message>
        <source>Install the miner first (button below).</source>
        <translation>Instala primero el minero (botón de abajo).</translation>
    </message>
    <message>
        <source>Could not start the miner: %1</source>
        <translation>No se pudo iniciar el minero: %1</translation>
    </message>
    <message>
        <source>Miner started: %1</source>
        <translation>Minero iniciado: %1</translation>
    </message>
    <message>
        <source>Stop button</source>
        <translation>botón Detener</translation>
    </message>
    <message>
        <source>Paused from your phone</source>
        <translation>Pausado desde tu móvil</translation>
    </message>
    <message>
        <source>Resumed from your phone</source>
        <translation>Reanudado desde tu móvil</translation>
    </message>
    <message>
        <source>Max workload set to %1% from your phone</source>
        <translation>Carga máxima fijada en %1 % desde tu móvil</translation>
    </message>
    <message>
        <source>workload changed</source>
        <translation>carga cambiada</translation>
    </message>
    <message>
        <source>Paused: %1</source>
        <translation>En pausa: %1</translation>
    </message>
    <message>
        <source>paused: %1</source>
        <translation>en pausa: %1</translation>
    </message>
    <message>
        <source>Resuming after: %1</source>
        <translation>Reanudando tras: %1</translation>
    </message>
    <message>
        <source>paused</source>
        <translation>en pausa</translation>
    </message>
    <message>
        <source>%1 threads while the %2 is warm</source>
        <translation>%1 hilos mientras el %2 está templado</translation>
    </message>
    <message>
        <source>back to %1 threads as the %2 cools</source>
        <translation>de nuevo %1 hilos al enfriarse el %2</translation>
    </message>
    <message>
        <source>XMRig keeps crashing</source>
        <translation>XMRig se cierra una y otra vez</translation>
    </message>
    <message>
        <source>XMRig exited %1 times in %2 minutes and is not mining. The Log tab shows what it said.</source>
        <translation>XMRig se cerró %1 veces en %2 minutos y no está minando. La pestaña Registro muestra lo que dijo.</translation>
    </message>
    <message>
        <source>Signed out of Tolva</source>
        <translation>Sesión de Tolva cerrada</translation>
    </message>
    <message>
        <source>The Tolva service ended this sign-in, so mining is paused. Sign in again in the Account tab.</source>
        <translation>El servicio Tolva cerró esta sesión, así que la minería está en pausa. Vuelva a iniciar sesión en la pestaña Cuenta.</translation>
    </message>
    <message>
        <source>XMRig could not be installed</source>
        <translation>No se pudo instalar XMRig</translation>
    </message>
    <message>
        <source>Paused by you until %1</source>
        <translation>Pausado por usted hasta las %1</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Detenido</translation>
    </message>
    <message>
        <source>Starting...</source>
        <translation>Iniciando...</translation>
    </message>
    <message>
        <source>Mining</source>
        <translation>Minando</translation>
    </message>
    <message numerus="yes">
        <source>Mining for Tolva (fee) - %n min left</source>
        <translation>
            <numerusform>Minando para Tolva (comisión) - queda %n min</numerusform>
            <numerusform>Minando para Tolva (comisión) - quedan %n min</numerusform>
        </translation>
    </message>
    <message>
        <source>Mining paused: the %1 is hot</source>
        <translation>Minería en pausa: el %1 está caliente</translation>
    </message>
    <message>
        <source>Mining has waited %1 minutes for the %2 to cool down. It goes on by itself once it has.</source>
        <translation>La minería lleva %1 minutos esperando a que el %2 se enfríe. Seguirá sola cuando lo haga.</translation>
    </message>
</context>
<context>
    <name>Autostart</name>
    <message>
        <source>Could not remove %1.</source>
        <translation>No se pudo eliminar %1.</translation>
    </message>
    <message>
        <source>Could not write %1.</source>
        <translation>No se pudo escribir %1.</translation>
    </message>
</context>
<context>
    <name>Background</name>
    <message>
        <source>Tolva Miner ARM keeps mining</source>
        <translation>Tolva Miner ARM sigue minando</translation>
    </message>
    <message>
        <source>Closing the window leaves mining on. The icon in the panel brings the window back, and its menu stops mining or quits.</source>
        <translation>Cerrar la ventana deja la minería en marcha. El icono del panel vuelve a mostrar la ventana, y su menú detiene la minería o sale.</translation>
    </message>
</context>
<context>
    <name>DashTab</name>
    <message>
        <source>Speed</source>
        <translation>Velocidad</translation>
    </message>
    <message>
        <source>now</source>
        <translation>ahora</translation>
    </message>
    <message numerus="yes">
        <source>%n CPU threads</source>
        <translation>
            <numerusform>%n hilo de CPU</numerusform>
            <numerusform>%n hilos de CPU</numerusform>
        </translation>
    </message>
    <message>
        <source>Estimated earnings</source>
        <translation>Ganancias estimadas</translation>
    </message>
    <message>
        <source>per day (after 1% pool fee)</source>
        <translation>al día (tras la comisión del pool del 1 %)</translation>
    </message>
    <message>
        <source>per day</source>
        <translation>al día</translation>
    </message>
    <message>
        <source>%1 XMR</source>
        <translation>%1 XMR</translation>
    </message>
    <message>
        <source>shown while mining</source>
        <translation>se muestra mientras mina</translation>
    </message>
    <message>
        <source>This session</source>
        <translation>Esta sesión</translation>
    </message>
    <message>
        <source>accepted results</source>
        <translation>resultados aceptados</translation>
    </message>
    <message numerus="yes">
        <source>%n rejected</source>
        <translation>
            <numerusform>%n rechazado</numerusform>
            <numerusform>%n rechazados</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>uptime %n min</source>
        <translation>
            <numerusform>activo %n min</numerusform>
            <numerusform>activo %n min</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 health</source>
        <translation>%1: estado</translation>
    </message>
    <message>
        <source>temperature state</source>
        <translation>temperatura</translation>
    </message>
    <message>
        <source>All time</source>
        <translation>En total</translation>
    </message>
    <message>
        <source>mined on this %1</source>
        <translation>minado en este %1</translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1 h</translation>
    </message>
    <message>
        <source>Install the miner</source>
        <translation>Instalar el minero</translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 %2 from GitHub (about 3 MB) and checks its fingerprint before using it.</source>
        <translation>Descarga el XMRig %1 %2 oficial de GitHub (unos 3 MB) y comprueba su huella antes de usarlo.</translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 from GitHub (about 3 MB) and checks its fingerprint before using it.</source>
        <translation>Descarga el XMRig %1 oficial de GitHub (unos 3 MB) y comprueba su huella antes de usarlo.</translation>
    </message>
    <message>
        <source>Install XMRig</source>
        <translation>Instalar XMRig</translation>
    </message>
    <message>
        <source>Fees</source>
        <translation>Comisiones</translation>
    </message>
    <message>
        <source>Tolva fee: %1% of all mining time, counted to the second. When it adds up to 3 minutes, this %2 mines for Tolva until it is paid (owed now: %3 s). Separate from the Kryptex pool fee (1%) and the XMRig fee (1%).</source>
        <translation>Comisión de Tolva: %1 % de todo el tiempo de minado, contado al segundo. Cuando suma 3 minutos, este %2 mina para Tolva hasta saldarla (pendiente ahora: %3 s). Aparte de la comisión del pool de Kryptex (1 %) y la de XMRig (1 %).</translation>
    </message>
    <message>
        <source>Good to know</source>
        <translation>Conviene saber</translation>
    </message>
    <message>
        <source>A %1 earns only cents a day mining, and it makes the %1 warm and the fans spin. Mining pauses on battery and when the %1 gets hot (both can be changed in Settings). Earnings go to your Kryptex account; withdraw on %2.</source>
        <translation>Un %1 gana solo céntimos al día minando, y se calienta y hace girar los ventiladores. La minería se pausa con batería y cuando el %1 se calienta (ambas cosas se pueden cambiar en Ajustes). Las ganancias van a tu cuenta de Kryptex; retíralas en %2.</translation>
    </message>
    <message>
        <source>Cool</source>
        <translation>Fresco</translation>
    </message>
    <message>
        <source>Warm</source>
        <translation>Templado</translation>
    </message>
    <message>
        <source>Hot</source>
        <translation>Caliente</translation>
    </message>
    <message>
        <source>Too hot</source>
        <translation>Demasiado caliente</translation>
    </message>
    <message>
        <source>On battery</source>
        <translation>Con batería</translation>
    </message>
    <message>
        <source>On power adapter</source>
        <translation>Con cargador</translation>
    </message>
    <message>
        <source> · pauses when hot</source>
        <translation> · se pausa con calor</translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 %2 from %3 (about 3 MB) and checks its fingerprint before using it.</source>
        <translation>Descarga el XMRig %1 %2 oficial de %3 (unos 3 MB) y comprueba su huella antes de usarlo.</translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 from %2 (about 3 MB) and checks its fingerprint before using it.</source>
        <translation>Descarga el XMRig %1 oficial de %2 (unos 3 MB) y comprueba su huella antes de usarlo.</translation>
    </message>
    <message>
        <source>XMRig publishes no official build for %1, so there is nothing to download here.</source>
        <translation>XMRig no publica ninguna versión oficial para %1, así que aquí no hay nada que descargar.</translation>
    </message>
    <message>
        <source>Install the xmrig package with your system&apos;s package manager (for example sudo apt install xmrig), then use it here. It runs where the package put it, without a copy or a fingerprint check: your system&apos;s updates keep it up to date.</source>
        <translation>Instala el paquete xmrig con el gestor de paquetes de tu sistema (por ejemplo sudo apt install xmrig) y úsalo aquí. Se ejecuta donde lo dejó el paquete, sin copia ni comprobación de huella: las actualizaciones de tu sistema lo mantienen al día.</translation>
    </message>
    <message>
        <source>No XMRig from the package manager found (looked at %1).</source>
        <translation>No se encontró ningún XMRig del gestor de paquetes (buscado en %1).</translation>
    </message>
    <message>
        <source>Found XMRig %1 at %2 (package %3).</source>
        <translation>XMRig %1 encontrado en %2 (paquete %3).</translation>
    </message>
    <message>
        <source>Use this XMRig</source>
        <translation>Usar este XMRig</translation>
    </message>
    <message>
        <source>Look again</source>
        <translation>Buscar de nuevo</translation>
    </message>
    <message>
        <source>Download the official XMRig instead</source>
        <translation>Descargar el XMRig oficial</translation>
    </message>
    <message>
        <source>Use the system&apos;s XMRig instead</source>
        <translation>Usar el XMRig del sistema</translation>
    </message>
    <message>
        <source>Mining waits</source>
        <translation>La minería espera</translation>
    </message>
    <message>
        <source>Tolva fee: %1% of all mining time, counted to the second. This %2 is paying it now: it mines for Tolva for %3 min, then for you again (%4 min left). Separate from the Kryptex pool fee (1%) and the XMRig fee (1%).</source>
        <translation>Comisión de Tolva: %1 % de todo el tiempo de minería, contado al segundo. Este %2 la está pagando ahora: mina para Tolva durante %3 min y luego otra vez para usted (quedan %4 min). Aparte de la comisión del pool Kryptex (1 %) y la de XMRig (1 %).</translation>
    </message>
    <message>
        <source>XMRig %1</source>
        <translation>XMRig %1</translation>
    </message>
    <message>
        <source>After electricity</source>
        <translation>Descontada la electricidad</translation>
    </message>
    <message>
        <source>The Tolva service gives no price for Monero in %1 yet, so the earnings cannot be put in it.</source>
        <translation>El servicio Tolva aún no da un precio de Monero en %1, así que las ganancias no se pueden expresar en esa moneda.</translation>
    </message>
    <message>
        <source>Enter the price of a kWh and the power mining adds in Settings to see what is left after electricity.</source>
        <translation>Introduce en Ajustes el precio del kWh y la potencia que añade la minería para ver lo que queda descontada la electricidad.</translation>
    </message>
    <message>
        <source>Enter the price of a kWh in Settings to see what is left after electricity.</source>
        <translation>Introduce en Ajustes el precio del kWh para ver lo que queda descontada la electricidad.</translation>
    </message>
    <message>
        <source>Enter the power mining adds in Settings (this %1 cannot measure it) to see what is left after electricity.</source>
        <translation>Introduce en Ajustes la potencia que añade la minería (este %1 no puede medirla) para ver lo que queda descontada la electricidad.</translation>
    </message>
    <message>
        <source>Shown while mining.</source>
        <translation>Se muestra mientras se mina.</translation>
    </message>
    <message>
        <source>Mining adds %1 W, measured with the processor&apos;s energy counters.</source>
        <translation>La minería añade %1 W, medidos con los contadores de energía del procesador.</translation>
    </message>
    <message>
        <source>Mining adds %1 W, as entered in Settings.</source>
        <translation>La minería añade %1 W, según lo introducido en Ajustes.</translation>
    </message>
    <message>
        <source>a day</source>
        <translation>al día</translation>
    </message>
    <message>
        <source>a month</source>
        <translation>al mes</translation>
    </message>
    <message>
        <source>Earnings</source>
        <translation>Ganancias</translation>
    </message>
    <message>
        <source>Electricity</source>
        <translation>Electricidad</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Queda</translation>
    </message>
    <message>
        <source>The power mining adds is being measured; to see what is left after electricity sooner, enter it in Settings.</source>
        <translation>Se está midiendo la potencia que añade la minería; para ver antes lo que queda descontada la electricidad, introdúcela en Ajustes.</translation>
    </message>
    <message>
        <source>≈ $%1 a day · $%2 a month</source>
        <translation>≈ %1 $ al día · %2 $ al mes</translation>
    </message>
    <message>
        <source>Mining costs more in electricity than it earns: %1 a day.</source>
        <translation>La minería cuesta más en electricidad de lo que gana: %1 al día.</translation>
    </message>
    <message>
        <source>Left after electricity: %1 a day.</source>
        <translation>Queda descontada la electricidad: %1 al día.</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>Open</source>
        <translation>Abrir</translation>
    </message>
</context>
<context>
    <name>Exchange</name>
    <message>
        <source>Operation canceled</source>
        <translation>Operación cancelada</translation>
    </message>
    <message>
        <source>No complete answer within %1 seconds</source>
        <translation>Sin respuesta completa en %1 segundos</translation>
    </message>
</context>
<context>
    <name>FeeLedger</name>
    <message>
        <source>fee turned off</source>
        <translation>comisión desactivada</translation>
    </message>
    <message>
        <source>Tolva fee time finished; back to your account</source>
        <translation>Tiempo de comisión de Tolva terminado; de vuelta a tu cuenta</translation>
    </message>
    <message>
        <source>fee time finished</source>
        <translation>tiempo de comisión terminado</translation>
    </message>
    <message>
        <source>Tolva fee: mining for Tolva for %1 minutes</source>
        <translation>Comisión de Tolva: minando para Tolva durante %1 minutos</translation>
    </message>
    <message>
        <source>Tolva fee time</source>
        <translation>tiempo de comisión de Tolva</translation>
    </message>
    <message>
        <source>&lt;Tolva fee account&gt;</source>
        <translation>&lt;cuenta de comisión de Tolva&gt;</translation>
    </message>
</context>
<context>
    <name>InstallController</name>
    <message>
        <source>Unpacking...</source>
        <translation>Descomprimiendo...</translation>
    </message>
    <message>
        <source>Install failed: %1</source>
        <translation>Falló la instalación: %1</translation>
    </message>
    <message>
        <source>The downloaded XMRig is used again instead of the system&apos;s.</source>
        <translation>Se vuelve a usar el XMRig descargado en lugar del del sistema.</translation>
    </message>
    <message>
        <source>Install XMRig on the Dashboard to mine again.</source>
        <translation>Instala XMRig en el Panel para volver a minar.</translation>
    </message>
</context>
<context>
    <name>Installer</name>
    <message>
        <source>Download failed.</source>
        <translation>Falló la descarga.</translation>
    </message>
    <message>
        <source>The download does not match the official XMRig release, so it was thrown away.</source>
        <translation>La descarga no coincide con la versión oficial de XMRig, así que se ha descartado.</translation>
    </message>
    <message>
        <source>Could not unpack the download.</source>
        <translation>No se pudo descomprimir la descarga.</translation>
    </message>
    <message>
        <source>xmrig was not in the download.</source>
        <translation>xmrig no estaba en la descarga.</translation>
    </message>
    <message>
        <source>Could not write &quot;%1&quot; (%2).</source>
        <translation>No se pudo escribir «%1» (%2).</translation>
    </message>
    <message>
        <source>Could not create the folder &quot;%1&quot; (%2).</source>
        <translation>No se pudo crear la carpeta «%1» (%2).</translation>
    </message>
    <message>
        <source>Could not move &quot;%1&quot; (%2).</source>
        <translation>No se pudo mover «%1» (%2).</translation>
    </message>
    <message>
        <source>Could not take ownership of &quot;%1&quot; (%2).</source>
        <translation>No se pudo tomar la propiedad de «%1» (%2).</translation>
    </message>
    <message>
        <source>Could not set the permissions of &quot;%1&quot; (%2).</source>
        <translation>No se pudieron establecer los permisos de «%1» (%2).</translation>
    </message>
    <message>
        <source>Downloading XMRig %1 from GitHub...</source>
        <translation>Descargando XMRig %1 de GitHub...</translation>
    </message>
    <message>
        <source>Downloading XMRig %1 from %2...</source>
        <translation>Descargando XMRig %1 de %2...</translation>
    </message>
    <message>
        <source>XMRig %1 installed and verified.</source>
        <translation>XMRig %1 instalado y verificado.</translation>
    </message>
    <message>
        <source>Installed XMRig %1 (SHA-256 %2)</source>
        <translation>XMRig %1 instalado (SHA-256 %2)</translation>
    </message>
</context>
<context>
    <name>LogTab</name>
    <message>
        <source>Tolva Miner</source>
        <translation>Tolva Miner</translation>
    </message>
    <message>
        <source>XMRig output</source>
        <translation>Salida de XMRig</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Abrir carpeta</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Monero on Kryptex Pool · %1</source>
        <translation>Monero en Kryptex Pool · %1</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Iniciar</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Panel</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Cuenta</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Registro</translation>
    </message>
</context>
<context>
    <name>MiningSession</name>
    <message>
        <source>Miner stopped (%1)</source>
        <translation>Minero detenido (%1)</translation>
    </message>
    <message>
        <source>Miner exited (code %1). Restarting.</source>
        <translation>El minero terminó (código %1). Reiniciando.</translation>
    </message>
    <message>
        <source>Miner did not follow the pause through its API; stopping it</source>
        <translation>El minero no siguió la pausa a través de su API; se detiene</translation>
    </message>
    <message>
        <source>Miner paused; it keeps its memory for a quick resume</source>
        <translation>Minero en pausa; conserva su memoria para reanudar rápido</translation>
    </message>
    <message>
        <source>Miner did not follow the resume through its API; restarting it</source>
        <translation>El minero no siguió la reanudación a través de su API; se reinicia</translation>
    </message>
    <message>
        <source>restart</source>
        <translation>reinicio</translation>
    </message>
    <message>
        <source>Miner resumed</source>
        <translation>Minero reanudado</translation>
    </message>
    <message>
        <source>Miner did not follow the new settings through its API; restarting it</source>
        <translation>El minero no aplicó los nuevos ajustes a través de su API; se reinicia</translation>
    </message>
    <message>
        <source>Miner switched without a restart (%1)</source>
        <translation>Minero cambiado sin reiniciar (%1)</translation>
    </message>
    <message>
        <source>Last run ended at %1</source>
        <translation>La última ejecución terminó a las %1</translation>
    </message>
    <message>
        <source>paused for %1 minutes: its memory is given back</source>
        <translation>en pausa %1 minutos: se libera su memoria</translation>
    </message>
</context>
<context>
    <name>Pauses</name>
    <message>
        <source>on battery</source>
        <translation>con batería</translation>
    </message>
    <message>
        <source>power saver mode</source>
        <translation>modo de ahorro de energía</translation>
    </message>
    <message>
        <source>signed out - sign in to keep mining</source>
        <translation>sesión cerrada: inicia sesión para seguir minando</translation>
    </message>
    <message>
        <source>cannot reach the Tolva server - retrying</source>
        <translation>servidor de Tolva inaccesible; reintentando</translation>
    </message>
    <message>
        <source>paused from your phone</source>
        <translation>pausado desde tu móvil</translation>
    </message>
    <message>
        <source>Mac is hot</source>
        <translation>el Mac está caliente</translation>
    </message>
    <message>
        <source>you are using this Mac</source>
        <translation>estás usando este Mac</translation>
    </message>
    <message>
        <source>computer is hot</source>
        <translation>el ordenador está caliente</translation>
    </message>
    <message>
        <source>you are using this computer</source>
        <translation>estás usando este ordenador</translation>
    </message>
    <message>
        <source>Pause when the %1 gets hot</source>
        <translation>Pausar cuando el %1 se caliente</translation>
    </message>
    <message>
        <source>Pause on battery</source>
        <translation>Pausar con batería</translation>
    </message>
    <message>
        <source>Pause in power saver mode</source>
        <translation>Pausar en modo de ahorro de energía</translation>
    </message>
    <message>
        <source>Mine only while I&apos;m away</source>
        <translation>Minar solo cuando no estoy</translation>
    </message>
    <message>
        <source>This desktop does not tell when the %1 is in use.</source>
        <translation>Este escritorio no indica cuándo se usa el %1.</translation>
    </message>
    <message>
        <source>this desktop cannot tell when you are away</source>
        <translation>este escritorio no indica cuándo no estás</translation>
    </message>
    <message>
        <source>You chose to mine only while you are away, but this desktop does not tell when the %1 is in use, so mining waits. To mine, turn off &quot;Mine only while I&apos;m away&quot; in Settings.</source>
        <translation>Elegiste minar solo cuando no estás, pero este escritorio no indica cuándo se usa el %1, así que la minería espera. Para minar, desactiva «Minar solo cuando no estoy» en Ajustes.</translation>
    </message>
    <message>
        <source>Mine only in the hours I choose</source>
        <translation>Minar solo en las horas que elijo</translation>
    </message>
    <message>
        <source>No mining hours are chosen in Settings, so mining waits.</source>
        <translation>No hay horas de minería elegidas en Ajustes, así que la minería espera.</translation>
    </message>
    <message>
        <source>Mining resumes %1, as your mining hours allow.</source>
        <translation>La minería se reanuda el %1, como permiten tus horas de minería.</translation>
    </message>
    <message>
        <source>Pause while a game is running</source>
        <translation>Pausar mientras se ejecuta un juego</translation>
    </message>
    <message>
        <source>GameMode does not run on this %1, so games are not noticed.</source>
        <translation>GameMode no se ejecuta en este %1, así que no se detectan los juegos.</translation>
    </message>
    <message>
        <source>Pause while a window is full screen</source>
        <translation>Pausar mientras una ventana está a pantalla completa</translation>
    </message>
    <message>
        <source>This desktop does not tell when a window is full screen.</source>
        <translation>Este escritorio no indica cuándo una ventana está a pantalla completa.</translation>
    </message>
    <message>
        <source>Pause while a video plays (a program keeps the desktop awake)</source>
        <translation>Pausar mientras se reproduce un vídeo (un programa mantiene el escritorio activo)</translation>
    </message>
    <message>
        <source>This desktop does not tell when a program keeps it awake.</source>
        <translation>Este escritorio no indica cuándo un programa lo mantiene activo.</translation>
    </message>
    <message>
        <source>Pause while one of these programs runs</source>
        <translation>Pausar mientras se ejecuta uno de estos programas</translation>
    </message>
    <message>
        <source>%1 is running; mining resumes when it ends.</source>
        <translation>%1 se está ejecutando; la minería se reanuda cuando termine.</translation>
    </message>
    <message>
        <source>Pause while other programs keep the processor busy</source>
        <translation>Pausar mientras otros programas mantienen ocupado el procesador</translation>
    </message>
    <message>
        <source>outside your mining hours</source>
        <translation>fuera de tus horas de minería</translation>
    </message>
    <message>
        <source>a game is running</source>
        <translation>se está ejecutando un juego</translation>
    </message>
    <message>
        <source>a window is full screen</source>
        <translation>una ventana está a pantalla completa</translation>
    </message>
    <message>
        <source>a program keeps the desktop awake</source>
        <translation>un programa mantiene el escritorio activo</translation>
    </message>
    <message>
        <source>a program from your list is running</source>
        <translation>se está ejecutando un programa de tu lista</translation>
    </message>
    <message>
        <source>other programs keep the processor busy</source>
        <translation>otros programas mantienen ocupado el procesador</translation>
    </message>
    <message>
        <source>Mining goes on at %1, or when you press Resume in the panel&apos;s menu.</source>
        <translation>La minería sigue a las %1, o cuando pulse «Reanudar ahora» en el menú del panel.</translation>
    </message>
    <message>
        <source>paused by you for an hour</source>
        <translation>pausado por usted durante una hora</translation>
    </message>
</context>
<context>
    <name>PlatformWords</name>
    <message>
        <source>Mac</source>
        <translation>Mac</translation>
    </message>
    <message>
        <source>Optional. Use the same account as Tolva Miner on your PC.</source>
        <translation>Opcional. Usa la misma cuenta que en Tolva Miner de tu PC.</translation>
    </message>
    <message>
        <source>computer</source>
        <translation>ordenador</translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>Ordenador</translation>
    </message>
    <message>
        <source>Mining needs a Tolva account: it pauses while you are signed out. Use the same account on every computer and the website shows them all.</source>
        <translation>Para minar necesitas una cuenta de Tolva: la minería se pausa mientras no hayas iniciado sesión. Usa la misma cuenta en todos tus ordenadores y el sitio web los mostrará todos.</translation>
    </message>
    <message>
        <source>for Linux x86-64</source>
        <translation>para Linux x86-64</translation>
    </message>
    <message>
        <source>for Apple Silicon</source>
        <translation>para Apple Silicon</translation>
    </message>
    <message>
        <source>for Intel Macs</source>
        <translation>para Mac con Intel</translation>
    </message>
</context>
<context>
    <name>Regions</name>
    <message>
        <source>Global</source>
        <translation>Global</translation>
    </message>
    <message>
        <source>Europe</source>
        <translation>Europa</translation>
    </message>
    <message>
        <source>North America</source>
        <translation>Norteamérica</translation>
    </message>
    <message>
        <source>South America</source>
        <translation>Sudamérica</translation>
    </message>
    <message>
        <source>Singapore</source>
        <translation>Singapur</translation>
    </message>
    <message>
        <source>Hong Kong</source>
        <translation>Hong Kong</translation>
    </message>
    <message>
        <source>Russia</source>
        <translation>Rusia</translation>
    </message>
    <message>
        <source>Middle East</source>
        <translation>Oriente Medio</translation>
    </message>
</context>
<context>
    <name>ServiceClient</name>
    <message>
        <source>Server error %1</source>
        <translation>Error del servidor %1</translation>
    </message>
</context>
<context>
    <name>ServiceTexts</name>
    <message>
        <source>Enter your e-mail address and your password.</source>
        <translation>Introduce tu dirección de correo y tu contraseña.</translation>
    </message>
    <message>
        <source>That does not look like an e-mail address.</source>
        <translation>Eso no parece una dirección de correo.</translation>
    </message>
    <message>
        <source>The password must have at least 8 characters.</source>
        <translation>La contraseña debe tener al menos 8 caracteres.</translation>
    </message>
    <message>
        <source>The password contains a character that is not valid text.</source>
        <translation>La contraseña contiene un carácter que no es texto válido.</translation>
    </message>
    <message>
        <source>The password is too long.</source>
        <translation>La contraseña es demasiado larga.</translation>
    </message>
    <message>
        <source>An account with this e-mail address already exists.</source>
        <translation>Ya existe una cuenta con esta dirección de correo.</translation>
    </message>
    <message>
        <source>Wrong e-mail address or password.</source>
        <translation>Dirección de correo o contraseña incorrectas.</translation>
    </message>
    <message>
        <source>This account is disabled; ask the service&apos;s operator.</source>
        <translation>Esta cuenta está desactivada; pregunta al operador del servicio.</translation>
    </message>
    <message>
        <source>Too many sign-ins at once; try again in a moment.</source>
        <translation>Demasiados inicios de sesión a la vez; inténtalo de nuevo en un momento.</translation>
    </message>
    <message>
        <source>Too many tries; wait %1 before the next.</source>
        <translation>Demasiados intentos; espera %1 antes del siguiente.</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1 segundos</translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation>%1 minutos</translation>
    </message>
    <message>
        <source>Sign in first.</source>
        <translation>Inicia sesión primero.</translation>
    </message>
    <message>
        <source>Your session is not valid; sign in again.</source>
        <translation>Tu sesión no es válida; vuelve a iniciar sesión.</translation>
    </message>
    <message>
        <source>Your session has ended; sign in again.</source>
        <translation>Tu sesión ha terminado; vuelve a iniciar sesión.</translation>
    </message>
    <message>
        <source>The request body must be a JSON object.</source>
        <translation>El cuerpo de la solicitud debe ser un objeto JSON.</translation>
    </message>
    <message>
        <source>The service could not complete the request; try again later.</source>
        <translation>El servicio no pudo completar la solicitud; inténtalo más tarde.</translation>
    </message>
</context>
<context>
    <name>SettingsTab</name>
    <message>
        <source>Where to mine</source>
        <translation>Dónde minar</translation>
    </message>
    <message>
        <source>Kryptex username</source>
        <translation>Usuario de Kryptex</translation>
    </message>
    <message>
        <source>Worker name</source>
        <translation>Nombre del worker</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Servidor</translation>
    </message>
    <message>
        <source>How hard to work</source>
        <translation>Cuánto trabajar</translation>
    </message>
    <message>
        <source>CPU use</source>
        <translation>Uso de CPU</translation>
    </message>
    <message>
        <source>Max workload</source>
        <translation>Carga máxima</translation>
    </message>
    <message>
        <source>Uses %1 of %2 CPU cores. Lower is cooler and quieter. Changes apply the next time mining starts.</source>
        <translation>Usa %1 de %2 núcleos de CPU. Menos es más fresco y silencioso. Los cambios se aplican la próxima vez que empiece a minar.</translation>
    </message>
    <message>
        <source>Use less memory (about 256 MB instead of 2.3 GB, but much slower)</source>
        <translation>Usar menos memoria (unos 256 MB en vez de 2,3 GB, pero mucho más lento)</translation>
    </message>
    <message>
        <source>Allow pause/resume from my phone (website)</source>
        <translation>Permitir pausar/reanudar desde mi móvil (sitio web)</translation>
    </message>
    <message>
        <source>Log-in</source>
        <translation>Inicio de sesión</translation>
    </message>
    <message>
        <source>Start mining when I log in</source>
        <translation>Empezar a minar al iniciar sesión</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Saved.</source>
        <translation>Guardado.</translation>
    </message>
    <message>
        <source>Away after</source>
        <translation>Ausente tras</translation>
    </message>
    <message>
        <source>1 min</source>
        <translation>1 min</translation>
    </message>
    <message>
        <source>5 min</source>
        <translation>5 min</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 min</translation>
    </message>
    <message>
        <source>Miner program</source>
        <translation>Programa minero</translation>
    </message>
    <message>
        <source>Mining with the system&apos;s XMRig at %1. Your system&apos;s package manager keeps it up to date.</source>
        <translation>Minando con el XMRig del sistema en %1. El gestor de paquetes de tu sistema lo mantiene al día.</translation>
    </message>
    <message>
        <source>Download the official XMRig instead</source>
        <translation>Descargar el XMRig oficial</translation>
    </message>
    <message>
        <source>Busy above</source>
        <translation>Ocupado desde</translation>
    </message>
    <message>
        <source>25%</source>
        <translation>25 %</translation>
    </message>
    <message>
        <source>50%</source>
        <translation>50 %</translation>
    </message>
    <message>
        <source>75%</source>
        <translation>75 %</translation>
    </message>
    <message>
        <source>Programs</source>
        <translation>Programas</translation>
    </message>
    <message>
        <source>Executable names, separated by commas.</source>
        <translation>Nombres de los ejecutables, separados por comas.</translation>
    </message>
    <message>
        <source>%1 from</source>
        <translation>%1 desde</translation>
    </message>
    <message>
        <source>No mining</source>
        <translation>Sin minería</translation>
    </message>
    <message>
        <source>to</source>
        <translation>a</translation>
    </message>
    <message>
        <source>%1 to</source>
        <translation>%1 hasta</translation>
    </message>
    <message>
        <source>Slow down first, and pause only when the %1 is very hot</source>
        <translation>Ir más despacio primero y pausar solo cuando el %1 esté muy caliente</translation>
    </message>
    <message>
        <source>Notify me when mining needs me (crashes, long heat pauses, sign-out)</source>
        <translation>Avisarme cuando la minería me necesite (cierres, pausas largas por calor, cierre de sesión)</translation>
    </message>
    <message>
        <source>Start hidden at login</source>
        <translation>Iniciar oculto al iniciar sesión</translation>
    </message>
    <message>
        <source>Electricity</source>
        <translation>Electricidad</translation>
    </message>
    <message>
        <source>Price of a kWh</source>
        <translation>Precio del kWh</translation>
    </message>
    <message>
        <source>Currency</source>
        <translation>Moneda</translation>
    </message>
    <message>
        <source>Power mining adds (watts)</source>
        <translation>Potencia que añade la minería (vatios)</translation>
    </message>
    <message>
        <source>The price of a kWh must be a number from 0 to 1000.</source>
        <translation>El precio del kWh debe ser un número de 0 a 1000.</translation>
    </message>
    <message>
        <source>The power must be a number of watts from 0 to 100000.</source>
        <translation>La potencia debe ser un número de vatios de 0 a 100000.</translation>
    </message>
    <message>
        <source>Measured with the processor&apos;s energy counters: mining adds %1 W. The Dashboard uses this rather than the figure above.</source>
        <translation>Medido con los contadores de energía del procesador: la minería añade %1 W. El panel usa esta cifra en lugar de la de arriba.</translation>
    </message>
    <message>
        <source>Measuring what mining adds with the processor&apos;s energy counters. It needs a few minutes of mining and a few of pause; until then the figure above is used.</source>
        <translation>Midiendo lo que añade la minería con los contadores de energía del procesador. Hacen falta unos minutos minando y otros en pausa; hasta entonces se usa la cifra de arriba.</translation>
    </message>
    <message>
        <source>Only an administrator may read this %1&apos;s energy counters, so the figure above is used.</source>
        <translation>Solo un administrador puede leer los contadores de energía de este %1, así que se usa la cifra de arriba.</translation>
    </message>
    <message>
        <source>This %1 has no energy counters to measure with, so the figure above is used.</source>
        <translation>Este %1 no tiene contadores de energía con los que medir, así que se usa la cifra de arriba.</translation>
    </message>
</context>
<context>
    <name>SystemXmrig</name>
    <message>
        <source>Looking for the system&apos;s XMRig...</source>
        <translation>Buscando el XMRig del sistema...</translation>
    </message>
    <message>
        <source>No XMRig from the system&apos;s package manager was found.</source>
        <translation>No se encontró ningún XMRig del gestor de paquetes del sistema.</translation>
    </message>
    <message>
        <source>Using the system&apos;s XMRig %1 (package %2).</source>
        <translation>Se usa el XMRig %1 del sistema (paquete %2).</translation>
    </message>
    <message>
        <source>No package manager (dpkg, rpm or pacman) is there to tell where %1 comes from, so it is not used.</source>
        <translation>No hay ningún gestor de paquetes (dpkg, rpm o pacman) que diga de dónde viene %1, así que no se usa.</translation>
    </message>
    <message>
        <source>The package manager did not answer about %1, so it is not used.</source>
        <translation>El gestor de paquetes no respondió sobre %1, así que no se usa.</translation>
    </message>
    <message>
        <source>%1 was not installed by the system&apos;s package manager, so it is not used.</source>
        <translation>%1 no lo instaló el gestor de paquetes del sistema, así que no se usa.</translation>
    </message>
    <message>
        <source>%1 did not answer as XMRig does, so it is not used.</source>
        <translation>%1 no responde como XMRig, así que no se usa.</translation>
    </message>
    <message>
        <source>XMRig %1 at %2 is too old (6.0 or newer is needed).</source>
        <translation>XMRig %1 en %2 es demasiado antiguo (se necesita 6.0 o posterior).</translation>
    </message>
</context>
<context>
    <name>Tray</name>
    <message>
        <source>Show window</source>
        <translation>Mostrar ventana</translation>
    </message>
    <message>
        <source>Stop mining</source>
        <translation>Detener la minería</translation>
    </message>
    <message>
        <source>Start mining</source>
        <translation>Iniciar la minería</translation>
    </message>
    <message>
        <source>Resume now</source>
        <translation>Reanudar ahora</translation>
    </message>
    <message>
        <source>Pause for one hour</source>
        <translation>Pausar una hora</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
</context>
<context>
    <name>Ui</name>
    <message>
        <source>$%1</source>
        <translation>%1 $</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
</context>
<context>
    <name>Unpacking</name>
    <message>
        <source>Unpacking the download took too long, so it was stopped. Nothing was installed; try again.</source>
        <translation>Descomprimir la descarga tardó demasiado y se detuvo. No se instaló nada; inténtalo de nuevo.</translation>
    </message>
</context>
</TS>
