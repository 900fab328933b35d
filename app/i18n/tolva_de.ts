<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AccountSession</name>
    <message>
        <source>No token received.</source>
        <translation>Kein Token erhalten.</translation>
    </message>
    <message>
        <source>Report failed: %1</source>
        <translation>Bericht fehlgeschlagen: %1</translation>
    </message>
    <message numerus="yes">
        <source>Reports reach the Tolva server again after %n failed</source>
        <translation>
            <numerusform>Berichte erreichen den Tolva-Server wieder (nach %n fehlgeschlagenen Bericht)</numerusform>
            <numerusform>Berichte erreichen den Tolva-Server wieder (nach %n fehlgeschlagenen Berichten)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AccountTab</name>
    <message>
        <source>Live stats on your phone</source>
        <translation>Live-Statistik auf dem Handy</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>E-Mail</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Password (8+ characters)</source>
        <translation>Passwort (mind. 8 Zeichen)</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Create account</source>
        <translation>Konto erstellen</translation>
    </message>
    <message>
        <source>Signed in as %1. This %2 shows up on %3 as &quot;%4&quot;.</source>
        <translation>Angemeldet als %1. Dieser %2 erscheint auf %3 als „%4“.</translation>
    </message>
    <message>
        <source>Signed in. This %2 shows up on %3 as &quot;%4&quot;.</source>
        <translation>Angemeldet. Dieser %2 erscheint auf %3 als „%4“.</translation>
    </message>
    <message>
        <source>Open website</source>
        <translation>Website öffnen</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>No web browser could be opened. The website is at %1</source>
        <translation>Es konnte kein Webbrowser geöffnet werden. Die Website ist unter %1 erreichbar</translation>
    </message>
</context>
<context>
    <name>AppModel</name>
    <message>
        <source>app closed</source>
        <translation>App beendet</translation>
    </message>
    <message>
        <source>Sign in to your Tolva account first (Account tab). It keeps your stats and the fee count.</source>
        <translation>Melden Sie sich zuerst bei Ihrem Tolva-Konto an (Reiter „Konto“). Es speichert Ihre Statistik und die Gebührenzählung.</translation>
    </message>
    <message>
        <source>Enter your Kryptex username (for example krxABC123) or a Monero wallet address.</source>
        <translation>Geben Sie Ihren Kryptex-Benutzernamen (zum Beispiel krxABC123) oder eine Monero-Wallet-Adresse ein.</translation>
    </message>
    <message>
        <source>Worker name: letters, digits, - and _ only (up to 32).</source>
        <translation>Worker-Name: nur Buchstaben, Ziffern, - und _ (höchstens 32).</translation>
    </message>
    <message>
        <source>Install the miner first (button below).</source>
        <translation>Installieren Sie zuerst den Miner (Schaltfläche unten).</translation>
    </message>
    <message>
        <source>Could not start the miner: %1</source>
        <translation>Der Miner konnte nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>Miner started: %1</source>
        <translation>Miner gestartet: %1</translation>
    </message>
    <message>
        <source>Stop button</source>
        <translation>Stopp-Schaltfläche</translation>
    </message>
    <message>
        <source>Paused from your phone</source>
        <translation>Vom Handy aus pausiert</translation>
    </message>
    <message>
        <source>Resumed from your phone</source>
        <translation>Vom Handy aus fortgesetzt</translation>
    </message>
    <message>
        <source>Max workload set to %1% from your phone</source>
        <translation>Max. Auslastung vom Handy aus auf %1 % gesetzt</translation>
    </message>
    <message>
        <source>workload changed</source>
        <translation>Auslastung geändert</translation>
    </message>
    <message>
        <source>Paused: %1</source>
        <translation>Pausiert: %1</translation>
    </message>
    <message>
        <source>paused: %1</source>
        <translation>pausiert: %1</translation>
    </message>
    <message>
        <source>Resuming after: %1</source>
        <translation>Fortsetzung nach: %1</translation>
    </message>
    <message>
        <source>paused</source>
        <translation>pausiert</translation>
    </message>
    <message>
        <source>%1 threads while the %2 is warm</source>
        <translation>%1 Threads, solange der %2 warm ist</translation>
    </message>
    <message>
        <source>back to %1 threads as the %2 cools</source>
        <translation>wieder %1 Threads, da der %2 abkühlt</translation>
    </message>
    <message>
        <source>XMRig keeps crashing</source>
        <translation>XMRig stürzt immer wieder ab</translation>
    </message>
    <message>
        <source>XMRig exited %1 times in %2 minutes and is not mining. The Log tab shows what it said.</source>
        <translation>XMRig hat sich in %2 Minuten %1-mal beendet und mint nicht. Der Reiter „Protokoll“ zeigt, was es gemeldet hat.</translation>
    </message>
    <message>
        <source>Signed out of Tolva</source>
        <translation>Von Tolva abgemeldet</translation>
    </message>
    <message>
        <source>The Tolva service ended this sign-in, so mining is paused. Sign in again in the Account tab.</source>
        <translation>Der Tolva-Dienst hat diese Anmeldung beendet, daher pausiert das Mining. Melden Sie sich im Reiter „Konto“ erneut an.</translation>
    </message>
    <message>
        <source>XMRig could not be installed</source>
        <translation>XMRig konnte nicht installiert werden</translation>
    </message>
    <message>
        <source>Paused by you until %1</source>
        <translation>Von Ihnen pausiert bis %1</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Gestoppt</translation>
    </message>
    <message>
        <source>Starting...</source>
        <translation>Startet …</translation>
    </message>
    <message>
        <source>Mining</source>
        <translation>Mining läuft</translation>
    </message>
    <message numerus="yes">
        <source>Mining for Tolva (fee) - %n min left</source>
        <translation>
            <numerusform>Mining für Tolva (Gebühr) – noch %n Min.</numerusform>
            <numerusform>Mining für Tolva (Gebühr) – noch %n Min.</numerusform>
        </translation>
    </message>
    <message>
        <source>Mining paused: the %1 is hot</source>
        <translation>Mining pausiert: Der %1 ist heiß</translation>
    </message>
    <message>
        <source>Mining has waited %1 minutes for the %2 to cool down. It goes on by itself once it has.</source>
        <translation>Das Mining wartet seit %1 Minuten darauf, dass der %2 abkühlt. Danach geht es von selbst weiter.</translation>
    </message>
</context>
<context>
    <name>Autostart</name>
    <message>
        <source>Could not remove %1.</source>
        <translation>%1 konnte nicht entfernt werden.</translation>
    </message>
    <message>
        <source>Could not write %1.</source>
        <translation>%1 konnte nicht geschrieben werden.</translation>
    </message>
</context>
<context>
    <name>Background</name>
    <message>
        <source>Tolva Miner ARM keeps mining</source>
        <translation>Tolva Miner ARM mint weiter</translation>
    </message>
    <message>
        <source>Closing the window leaves mining on. The icon in the panel brings the window back, and its menu stops mining or quits.</source>
        <translation>Das Schließen des Fensters lässt das Mining weiterlaufen. Das Symbol in der Leiste holt das Fenster zurück; sein Menü stoppt das Mining oder beendet das Programm.</translation>
    </message>
</context>
<context>
    <name>DashTab</name>
    <message>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>now</source>
        <translation>jetzt</translation>
    </message>
    <message numerus="yes">
        <source>%n CPU threads</source>
        <translation>
            <numerusform>%n CPU-Thread</numerusform>
            <numerusform>%n CPU-Threads</numerusform>
        </translation>
    </message>
    <message>
        <source>Estimated earnings</source>
        <translation>Geschätzter Ertrag</translation>
    </message>
    <message>
        <source>per day (after 1% pool fee)</source>
        <translation>pro Tag (nach 1 % Pool-Gebühr)</translation>
    </message>
    <message>
        <source>per day</source>
        <translation>pro Tag</translation>
    </message>
    <message>
        <source>%1 XMR</source>
        <translation>%1 XMR</translation>
    </message>
    <message>
        <source>shown while mining</source>
        <translation>wird beim Minen angezeigt</translation>
    </message>
    <message>
        <source>This session</source>
        <translation>Diese Sitzung</translation>
    </message>
    <message>
        <source>accepted results</source>
        <translation>angenommene Ergebnisse</translation>
    </message>
    <message numerus="yes">
        <source>%n rejected</source>
        <translation>
            <numerusform>%n abgelehnt</numerusform>
            <numerusform>%n abgelehnt</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>uptime %n min</source>
        <translation>
            <numerusform>Laufzeit %n Min.</numerusform>
            <numerusform>Laufzeit %n Min.</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 health</source>
        <translation>%1-Zustand</translation>
    </message>
    <message>
        <source>temperature state</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>All time</source>
        <translation>Insgesamt</translation>
    </message>
    <message>
        <source>mined on this %1</source>
        <translation>auf diesem %1 gemint</translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1 h</translation>
    </message>
    <message>
        <source>Install the miner</source>
        <translation>Miner installieren</translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 %2 from GitHub (about 3 MB) and checks its fingerprint before using it.</source>
        <translation>Lädt das offizielle XMRig %1 %2 von GitHub (etwa 3 MB) und prüft seinen Fingerabdruck, bevor es verwendet wird.</translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 from GitHub (about 3 MB) and checks its fingerprint before using it.</source>
        <translation>Lädt das offizielle XMRig %1 von GitHub (etwa 3 MB) und prüft seinen Fingerabdruck, bevor es verwendet wird.</translation>
    </message>
    <message>
        <source>Install XMRig</source>
        <translation>XMRig installieren</translation>
    </message>
    <message>
        <source>Fees</source>
        <translation>Gebühren</translation>
    </message>
    <message>
        <source>Tolva fee: %1% of all mining time, counted to the second. When it adds up to 3 minutes, this %2 mines for Tolva until it is paid (owed now: %3 s). Separate from the Kryptex pool fee (1%) and the XMRig fee (1%).</source>
        <translation>Tolva-Gebühr: %1 % der gesamten Mining-Zeit, sekundengenau gezählt. Sobald sie 3 Minuten erreicht, mint dieser %2 für Tolva, bis sie beglichen ist (jetzt offen: %3 s). Unabhängig von der Kryptex-Pool-Gebühr (1 %) und der XMRig-Gebühr (1 %).</translation>
    </message>
    <message>
        <source>Good to know</source>
        <translation>Gut zu wissen</translation>
    </message>
    <message>
        <source>A %1 earns only cents a day mining, and it makes the %1 warm and the fans spin. Mining pauses on battery and when the %1 gets hot (both can be changed in Settings). Earnings go to your Kryptex account; withdraw on %2.</source>
        <translation>Ein %1 verdient mit Mining nur Cents am Tag, wird dabei warm und lässt die Lüfter laufen. Das Mining pausiert im Akkubetrieb und wenn der %1 heiß wird (beides lässt sich in den Einstellungen ändern). Der Ertrag geht auf Ihr Kryptex-Konto; auszahlen lassen können Sie ihn auf %2.</translation>
    </message>
    <message>
        <source>Cool</source>
        <translation>Kühl</translation>
    </message>
    <message>
        <source>Warm</source>
        <translation>Warm</translation>
    </message>
    <message>
        <source>Hot</source>
        <translation>Heiß</translation>
    </message>
    <message>
        <source>Too hot</source>
        <translation>Zu heiß</translation>
    </message>
    <message>
        <source>On battery</source>
        <translation>Im Akkubetrieb</translation>
    </message>
    <message>
        <source>On power adapter</source>
        <translation>Am Netzteil</translation>
    </message>
    <message>
        <source> · pauses when hot</source>
        <translation> · pausiert bei Hitze</translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 %2 from %3 (about 3 MB) and checks its fingerprint before using it.</source>
        <translation>Lädt das offizielle XMRig %1 %2 von %3 (etwa 3 MB) und prüft seinen Fingerabdruck, bevor es verwendet wird.</translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 from %2 (about 3 MB) and checks its fingerprint before using it.</source>
        <translation>Lädt das offizielle XMRig %1 von %2 (etwa 3 MB) und prüft seinen Fingerabdruck, bevor es verwendet wird.</translation>
    </message>
    <message>
        <source>XMRig publishes no official build for %1, so there is nothing to download here.</source>
        <translation>XMRig veröffentlicht keinen offiziellen Build für %1, daher gibt es hier nichts herunterzuladen.</translation>
    </message>
    <message>
        <source>Install the xmrig package with your system&apos;s package manager (for example sudo apt install xmrig), then use it here. It runs where the package put it, without a copy or a fingerprint check: your system&apos;s updates keep it up to date.</source>
        <translation>Installieren Sie das Paket xmrig mit der Paketverwaltung Ihres Systems (zum Beispiel sudo apt install xmrig) und verwenden Sie es dann hier. Es läuft dort, wo das Paket es abgelegt hat, ohne Kopie und ohne Prüfung des Fingerabdrucks: Die Updates Ihres Systems halten es aktuell.</translation>
    </message>
    <message>
        <source>No XMRig from the package manager found (looked at %1).</source>
        <translation>Kein XMRig aus der Paketverwaltung gefunden (gesucht unter %1).</translation>
    </message>
    <message>
        <source>Found XMRig %1 at %2 (package %3).</source>
        <translation>XMRig %1 gefunden unter %2 (Paket %3).</translation>
    </message>
    <message>
        <source>Use this XMRig</source>
        <translation>Dieses XMRig verwenden</translation>
    </message>
    <message>
        <source>Look again</source>
        <translation>Erneut suchen</translation>
    </message>
    <message>
        <source>Download the official XMRig instead</source>
        <translation>Stattdessen das offizielle XMRig laden</translation>
    </message>
    <message>
        <source>Use the system&apos;s XMRig instead</source>
        <translation>Stattdessen das XMRig des Systems verwenden</translation>
    </message>
    <message>
        <source>Mining waits</source>
        <translation>Das Mining wartet</translation>
    </message>
    <message>
        <source>Tolva fee: %1% of all mining time, counted to the second. This %2 is paying it now: it mines for Tolva for %3 min, then for you again (%4 min left). Separate from the Kryptex pool fee (1%) and the XMRig fee (1%).</source>
        <translation>Tolva-Gebühr: %1 % der gesamten Mining-Zeit, sekundengenau gezählt. Dieser %2 begleicht sie gerade: Er mint %3 Min. für Tolva, danach wieder für Sie (noch %4 Min.). Unabhängig von der Kryptex-Pool-Gebühr (1 %) und der XMRig-Gebühr (1 %).</translation>
    </message>
    <message>
        <source>XMRig %1</source>
        <translation>XMRig %1</translation>
    </message>
    <message>
        <source>After electricity</source>
        <translation>Nach Abzug des Stroms</translation>
    </message>
    <message>
        <source>The Tolva service gives no price for Monero in %1 yet, so the earnings cannot be put in it.</source>
        <translation>Der Tolva-Dienst nennt noch keinen Monero-Preis in %1, daher lassen sich die Einnahmen nicht darin angeben.</translation>
    </message>
    <message>
        <source>Enter the price of a kWh and the power mining adds in Settings to see what is left after electricity.</source>
        <translation>Tragen Sie in den Einstellungen den Preis einer kWh und die Leistung ein, die das Mining zusätzlich braucht, um zu sehen, was nach Abzug des Stroms bleibt.</translation>
    </message>
    <message>
        <source>Enter the price of a kWh in Settings to see what is left after electricity.</source>
        <translation>Tragen Sie in den Einstellungen den Preis einer kWh ein, um zu sehen, was nach Abzug des Stroms bleibt.</translation>
    </message>
    <message>
        <source>Enter the power mining adds in Settings (this %1 cannot measure it) to see what is left after electricity.</source>
        <translation>Tragen Sie in den Einstellungen die Leistung ein, die das Mining zusätzlich braucht (dieser %1 kann sie nicht messen), um zu sehen, was nach Abzug des Stroms bleibt.</translation>
    </message>
    <message>
        <source>Shown while mining.</source>
        <translation>Wird beim Mining angezeigt.</translation>
    </message>
    <message>
        <source>Mining adds %1 W, measured with the processor&apos;s energy counters.</source>
        <translation>Mining braucht zusätzlich %1 W, gemessen mit den Energiezählern des Prozessors.</translation>
    </message>
    <message>
        <source>Mining adds %1 W, as entered in Settings.</source>
        <translation>Mining braucht zusätzlich %1 W, wie in den Einstellungen eingetragen.</translation>
    </message>
    <message>
        <source>a day</source>
        <translation>am Tag</translation>
    </message>
    <message>
        <source>a month</source>
        <translation>im Monat</translation>
    </message>
    <message>
        <source>Earnings</source>
        <translation>Einnahmen</translation>
    </message>
    <message>
        <source>Electricity</source>
        <translation>Strom</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Bleibt</translation>
    </message>
    <message>
        <source>The power mining adds is being measured; to see what is left after electricity sooner, enter it in Settings.</source>
        <translation>Die zusätzliche Leistung beim Mining wird gerade gemessen; um früher zu sehen, was nach Abzug des Stroms bleibt, tragen Sie sie in den Einstellungen ein.</translation>
    </message>
    <message>
        <source>≈ $%1 a day · $%2 a month</source>
        <translation>≈ %1 $ am Tag · %2 $ im Monat</translation>
    </message>
    <message>
        <source>Mining costs more in electricity than it earns: %1 a day.</source>
        <translation>Mining kostet mehr Strom, als es einbringt: %1 am Tag.</translation>
    </message>
    <message>
        <source>Left after electricity: %1 a day.</source>
        <translation>Nach Abzug des Stroms bleiben %1 am Tag.</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
</context>
<context>
    <name>Exchange</name>
    <message>
        <source>Operation canceled</source>
        <translation>Vorgang abgebrochen</translation>
    </message>
    <message>
        <source>No complete answer within %1 seconds</source>
        <translation>Keine vollständige Antwort innerhalb von %1 Sekunden</translation>
    </message>
</context>
<context>
    <name>FeeLedger</name>
    <message>
        <source>fee turned off</source>
        <translation>Gebühr abgeschaltet</translation>
    </message>
    <message>
        <source>Tolva fee time finished; back to your account</source>
        <translation>Tolva-Gebührenzeit beendet; zurück zu Ihrem Konto</translation>
    </message>
    <message>
        <source>fee time finished</source>
        <translation>Gebührenzeit beendet</translation>
    </message>
    <message>
        <source>Tolva fee: mining for Tolva for %1 minutes</source>
        <translation>Tolva-Gebühr: %1 Minuten Mining für Tolva</translation>
    </message>
    <message>
        <source>Tolva fee time</source>
        <translation>Tolva-Gebührenzeit</translation>
    </message>
    <message>
        <source>&lt;Tolva fee account&gt;</source>
        <translation>&lt;Tolva-Gebührenkonto&gt;</translation>
    </message>
</context>
<context>
    <name>InstallController</name>
    <message>
        <source>Unpacking...</source>
        <translation>Wird entpackt …</translation>
    </message>
    <message>
        <source>Install failed: %1</source>
        <translation>Installation fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>The downloaded XMRig is used again instead of the system&apos;s.</source>
        <translation>Statt des XMRig des Systems wird wieder das heruntergeladene verwendet.</translation>
    </message>
    <message>
        <source>Install XMRig on the Dashboard to mine again.</source>
        <translation>Installieren Sie XMRig in der Übersicht, um wieder zu minen.</translation>
    </message>
</context>
<context>
    <name>Installer</name>
    <message>
        <source>Download failed.</source>
        <translation>Download fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The download does not match the official XMRig release, so it was thrown away.</source>
        <translation>Der Download stimmt nicht mit der offiziellen XMRig-Version überein und wurde deshalb verworfen.</translation>
    </message>
    <message>
        <source>Could not unpack the download.</source>
        <translation>Der Download konnte nicht entpackt werden.</translation>
    </message>
    <message>
        <source>xmrig was not in the download.</source>
        <translation>xmrig war nicht im Download enthalten.</translation>
    </message>
    <message>
        <source>Could not write &quot;%1&quot; (%2).</source>
        <translation>„%1“ konnte nicht geschrieben werden (%2).</translation>
    </message>
    <message>
        <source>Could not create the folder &quot;%1&quot; (%2).</source>
        <translation>Der Ordner „%1“ konnte nicht angelegt werden (%2).</translation>
    </message>
    <message>
        <source>Could not move &quot;%1&quot; (%2).</source>
        <translation>„%1“ konnte nicht verschoben werden (%2).</translation>
    </message>
    <message>
        <source>Could not take ownership of &quot;%1&quot; (%2).</source>
        <translation>„%1“ konnte nicht in Besitz genommen werden (%2).</translation>
    </message>
    <message>
        <source>Could not set the permissions of &quot;%1&quot; (%2).</source>
        <translation>Die Rechte von „%1“ konnten nicht gesetzt werden (%2).</translation>
    </message>
    <message>
        <source>Downloading XMRig %1 from GitHub...</source>
        <translation>XMRig %1 wird von GitHub heruntergeladen …</translation>
    </message>
    <message>
        <source>Downloading XMRig %1 from %2...</source>
        <translation>XMRig %1 wird von %2 heruntergeladen …</translation>
    </message>
    <message>
        <source>XMRig %1 installed and verified.</source>
        <translation>XMRig %1 installiert und geprüft.</translation>
    </message>
    <message>
        <source>Installed XMRig %1 (SHA-256 %2)</source>
        <translation>XMRig %1 installiert (SHA-256 %2)</translation>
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
        <translation>XMRig-Ausgabe</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Ordner öffnen</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Monero on Kryptex Pool · %1</source>
        <translation>Monero im Kryptex-Pool · %1</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Übersicht</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Protokoll</translation>
    </message>
</context>
<context>
    <name>MiningSession</name>
    <message>
        <source>Miner stopped (%1)</source>
        <translation>Miner gestoppt (%1)</translation>
    </message>
    <message>
        <source>Miner exited (code %1). Restarting.</source>
        <translation>Miner beendet (Code %1). Neustart.</translation>
    </message>
    <message>
        <source>Miner did not follow the pause through its API; stopping it</source>
        <translation>Miner hat die Pause über seine API nicht übernommen; er wird gestoppt</translation>
    </message>
    <message>
        <source>Miner paused; it keeps its memory for a quick resume</source>
        <translation>Miner pausiert; er behält seinen Speicher, um schnell weiterzumachen</translation>
    </message>
    <message>
        <source>Miner did not follow the resume through its API; restarting it</source>
        <translation>Miner hat das Fortsetzen über seine API nicht übernommen; er wird neu gestartet</translation>
    </message>
    <message>
        <source>restart</source>
        <translation>Neustart</translation>
    </message>
    <message>
        <source>Miner resumed</source>
        <translation>Miner fortgesetzt</translation>
    </message>
    <message>
        <source>Miner did not follow the new settings through its API; restarting it</source>
        <translation>Miner hat die neuen Einstellungen über seine API nicht übernommen; er wird neu gestartet</translation>
    </message>
    <message>
        <source>Miner switched without a restart (%1)</source>
        <translation>Miner ohne Neustart umgestellt (%1)</translation>
    </message>
    <message>
        <source>Last run ended at %1</source>
        <translation>Letzter Lauf endete um %1</translation>
    </message>
    <message>
        <source>paused for %1 minutes: its memory is given back</source>
        <translation>%1 Minuten pausiert: sein Speicher wird freigegeben</translation>
    </message>
</context>
<context>
    <name>Pauses</name>
    <message>
        <source>on battery</source>
        <translation>im Akkubetrieb</translation>
    </message>
    <message>
        <source>power saver mode</source>
        <translation>Energiesparmodus</translation>
    </message>
    <message>
        <source>signed out - sign in to keep mining</source>
        <translation>abgemeldet – zum Weiterminen anmelden</translation>
    </message>
    <message>
        <source>cannot reach the Tolva server - retrying</source>
        <translation>Tolva-Server nicht erreichbar – neuer Versuch</translation>
    </message>
    <message>
        <source>paused from your phone</source>
        <translation>vom Handy aus pausiert</translation>
    </message>
    <message>
        <source>Mac is hot</source>
        <translation>Mac ist heiß</translation>
    </message>
    <message>
        <source>you are using this Mac</source>
        <translation>Sie benutzen diesen Mac</translation>
    </message>
    <message>
        <source>computer is hot</source>
        <translation>Computer ist heiß</translation>
    </message>
    <message>
        <source>you are using this computer</source>
        <translation>Sie benutzen diesen Computer</translation>
    </message>
    <message>
        <source>Pause when the %1 gets hot</source>
        <translation>Pausieren, wenn der %1 heiß wird</translation>
    </message>
    <message>
        <source>Pause on battery</source>
        <translation>Im Akkubetrieb pausieren</translation>
    </message>
    <message>
        <source>Pause in power saver mode</source>
        <translation>Im Energiesparmodus pausieren</translation>
    </message>
    <message>
        <source>Mine only while I&apos;m away</source>
        <translation>Nur minen, während ich weg bin</translation>
    </message>
    <message>
        <source>This desktop does not tell when the %1 is in use.</source>
        <translation>Diese Arbeitsumgebung meldet nicht, wann der %1 benutzt wird.</translation>
    </message>
    <message>
        <source>this desktop cannot tell when you are away</source>
        <translation>diese Arbeitsumgebung meldet nicht, wann Sie weg sind</translation>
    </message>
    <message>
        <source>You chose to mine only while you are away, but this desktop does not tell when the %1 is in use, so mining waits. To mine, turn off &quot;Mine only while I&apos;m away&quot; in Settings.</source>
        <translation>Sie möchten nur minen, während Sie weg sind, aber diese Arbeitsumgebung meldet nicht, wann der %1 benutzt wird. Deshalb wartet das Mining. Um zu minen, schalten Sie „Nur minen, während ich weg bin“ in den Einstellungen aus.</translation>
    </message>
    <message>
        <source>Mine only in the hours I choose</source>
        <translation>Nur in den Stunden minen, die ich wähle</translation>
    </message>
    <message>
        <source>No mining hours are chosen in Settings, so mining waits.</source>
        <translation>In den Einstellungen sind keine Mining-Stunden gewählt, daher wartet das Mining.</translation>
    </message>
    <message>
        <source>Mining resumes %1, as your mining hours allow.</source>
        <translation>Das Mining geht %1 weiter, wie es Ihre Mining-Stunden erlauben.</translation>
    </message>
    <message>
        <source>Pause while a game is running</source>
        <translation>Pausieren, während ein Spiel läuft</translation>
    </message>
    <message>
        <source>GameMode does not run on this %1, so games are not noticed.</source>
        <translation>GameMode läuft auf diesem %1 nicht, daher werden Spiele nicht bemerkt.</translation>
    </message>
    <message>
        <source>Pause while a window is full screen</source>
        <translation>Pausieren, während ein Fenster im Vollbild ist</translation>
    </message>
    <message>
        <source>This desktop does not tell when a window is full screen.</source>
        <translation>Diese Arbeitsumgebung meldet nicht, wann ein Fenster im Vollbild ist.</translation>
    </message>
    <message>
        <source>Pause while a video plays (a program keeps the desktop awake)</source>
        <translation>Pausieren, während ein Video läuft (ein Programm hält die Arbeitsumgebung wach)</translation>
    </message>
    <message>
        <source>This desktop does not tell when a program keeps it awake.</source>
        <translation>Diese Arbeitsumgebung meldet nicht, wann ein Programm sie wach hält.</translation>
    </message>
    <message>
        <source>Pause while one of these programs runs</source>
        <translation>Pausieren, während eines dieser Programme läuft</translation>
    </message>
    <message>
        <source>%1 is running; mining resumes when it ends.</source>
        <translation>%1 läuft; das Mining geht weiter, sobald es endet.</translation>
    </message>
    <message>
        <source>Pause while other programs keep the processor busy</source>
        <translation>Pausieren, während andere Programme den Prozessor auslasten</translation>
    </message>
    <message>
        <source>outside your mining hours</source>
        <translation>außerhalb Ihrer Mining-Stunden</translation>
    </message>
    <message>
        <source>a game is running</source>
        <translation>ein Spiel läuft</translation>
    </message>
    <message>
        <source>a window is full screen</source>
        <translation>ein Fenster ist im Vollbild</translation>
    </message>
    <message>
        <source>a program keeps the desktop awake</source>
        <translation>ein Programm hält die Arbeitsumgebung wach</translation>
    </message>
    <message>
        <source>a program from your list is running</source>
        <translation>ein Programm aus Ihrer Liste läuft</translation>
    </message>
    <message>
        <source>other programs keep the processor busy</source>
        <translation>andere Programme lasten den Prozessor aus</translation>
    </message>
    <message>
        <source>Mining goes on at %1, or when you press Resume in the panel&apos;s menu.</source>
        <translation>Das Mining geht um %1 weiter oder wenn Sie im Menü der Leiste auf „Jetzt fortsetzen“ klicken.</translation>
    </message>
    <message>
        <source>paused by you for an hour</source>
        <translation>von Ihnen für eine Stunde pausiert</translation>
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
        <translation>Optional. Verwenden Sie dasselbe Konto wie bei Tolva Miner auf Ihrem PC.</translation>
    </message>
    <message>
        <source>computer</source>
        <translation>Computer</translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>Computer</translation>
    </message>
    <message>
        <source>Mining needs a Tolva account: it pauses while you are signed out. Use the same account on every computer and the website shows them all.</source>
        <translation>Zum Minen ist ein Tolva-Konto nötig: Solange Sie abgemeldet sind, pausiert es. Verwenden Sie auf jedem Computer dasselbe Konto, dann zeigt die Website alle an.</translation>
    </message>
    <message>
        <source>for Linux x86-64</source>
        <translation>für Linux x86-64</translation>
    </message>
    <message>
        <source>for Apple Silicon</source>
        <translation>für Apple Silicon</translation>
    </message>
    <message>
        <source>for Intel Macs</source>
        <translation>für Intel-Macs</translation>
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
        <translation>Nordamerika</translation>
    </message>
    <message>
        <source>South America</source>
        <translation>Südamerika</translation>
    </message>
    <message>
        <source>Singapore</source>
        <translation>Singapur</translation>
    </message>
    <message>
        <source>Hong Kong</source>
        <translation>Hongkong</translation>
    </message>
    <message>
        <source>Russia</source>
        <translation>Russland</translation>
    </message>
    <message>
        <source>Middle East</source>
        <translation>Naher Osten</translation>
    </message>
</context>
<context>
    <name>ServiceClient</name>
    <message>
        <source>Server error %1</source>
        <translation>Serverfehler %1</translation>
    </message>
</context>
<context>
    <name>ServiceTexts</name>
    <message>
        <source>Enter your e-mail address and your password.</source>
        <translation>Geben Sie Ihre E-Mail-Adresse und Ihr Passwort ein.</translation>
    </message>
    <message>
        <source>That does not look like an e-mail address.</source>
        <translation>Das sieht nicht nach einer E-Mail-Adresse aus.</translation>
    </message>
    <message>
        <source>The password must have at least 8 characters.</source>
        <translation>Das Passwort muss mindestens 8 Zeichen haben.</translation>
    </message>
    <message>
        <source>The password contains a character that is not valid text.</source>
        <translation>Das Passwort enthält ein Zeichen, das kein gültiger Text ist.</translation>
    </message>
    <message>
        <source>The password is too long.</source>
        <translation>Das Passwort ist zu lang.</translation>
    </message>
    <message>
        <source>An account with this e-mail address already exists.</source>
        <translation>Ein Konto mit dieser E-Mail-Adresse gibt es bereits.</translation>
    </message>
    <message>
        <source>Wrong e-mail address or password.</source>
        <translation>E-Mail-Adresse oder Passwort falsch.</translation>
    </message>
    <message>
        <source>This account is disabled; ask the service&apos;s operator.</source>
        <translation>Dieses Konto ist gesperrt; wenden Sie sich an den Betreiber des Dienstes.</translation>
    </message>
    <message>
        <source>Too many sign-ins at once; try again in a moment.</source>
        <translation>Zu viele Anmeldungen gleichzeitig; versuchen Sie es gleich noch einmal.</translation>
    </message>
    <message>
        <source>Too many tries; wait %1 before the next.</source>
        <translation>Zu viele Versuche; warten Sie %1 bis zum nächsten.</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1 Sekunden</translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation>%1 Minuten</translation>
    </message>
    <message>
        <source>Sign in first.</source>
        <translation>Melden Sie sich zuerst an.</translation>
    </message>
    <message>
        <source>Your session is not valid; sign in again.</source>
        <translation>Ihre Sitzung ist ungültig; melden Sie sich erneut an.</translation>
    </message>
    <message>
        <source>Your session has ended; sign in again.</source>
        <translation>Ihre Sitzung ist abgelaufen; melden Sie sich erneut an.</translation>
    </message>
    <message>
        <source>The request body must be a JSON object.</source>
        <translation>Der Inhalt der Anfrage muss ein JSON-Objekt sein.</translation>
    </message>
    <message>
        <source>The service could not complete the request; try again later.</source>
        <translation>Der Dienst konnte die Anfrage nicht abschließen; versuchen Sie es später erneut.</translation>
    </message>
</context>
<context>
    <name>SettingsTab</name>
    <message>
        <source>Where to mine</source>
        <translation>Wo gemint wird</translation>
    </message>
    <message>
        <source>Kryptex username</source>
        <translation>Kryptex-Benutzername</translation>
    </message>
    <message>
        <source>Worker name</source>
        <translation>Worker-Name</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>How hard to work</source>
        <translation>Wie viel Leistung</translation>
    </message>
    <message>
        <source>CPU use</source>
        <translation>CPU-Nutzung</translation>
    </message>
    <message>
        <source>Max workload</source>
        <translation>Max. Auslastung</translation>
    </message>
    <message>
        <source>Uses %1 of %2 CPU cores. Lower is cooler and quieter. Changes apply the next time mining starts.</source>
        <translation>Nutzt %1 von %2 CPU-Kernen. Weniger ist kühler und leiser. Änderungen gelten ab dem nächsten Mining-Start.</translation>
    </message>
    <message>
        <source>Use less memory (about 256 MB instead of 2.3 GB, but much slower)</source>
        <translation>Weniger Speicher nutzen (etwa 256 MB statt 2,3 GB, aber viel langsamer)</translation>
    </message>
    <message>
        <source>Allow pause/resume from my phone (website)</source>
        <translation>Pausieren/Fortsetzen vom Handy erlauben (Website)</translation>
    </message>
    <message>
        <source>Log-in</source>
        <translation>Beim Anmelden</translation>
    </message>
    <message>
        <source>Start mining when I log in</source>
        <translation>Mining starten, wenn ich mich anmelde</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Saved.</source>
        <translation>Gespeichert.</translation>
    </message>
    <message>
        <source>Away after</source>
        <translation>Weg nach</translation>
    </message>
    <message>
        <source>1 min</source>
        <translation>1 Min.</translation>
    </message>
    <message>
        <source>5 min</source>
        <translation>5 Min.</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 Min.</translation>
    </message>
    <message>
        <source>Miner program</source>
        <translation>Miner-Programm</translation>
    </message>
    <message>
        <source>Mining with the system&apos;s XMRig at %1. Your system&apos;s package manager keeps it up to date.</source>
        <translation>Mining mit dem XMRig des Systems unter %1. Die Paketverwaltung Ihres Systems hält es aktuell.</translation>
    </message>
    <message>
        <source>Download the official XMRig instead</source>
        <translation>Stattdessen das offizielle XMRig laden</translation>
    </message>
    <message>
        <source>Busy above</source>
        <translation>Ausgelastet ab</translation>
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
        <translation>Programme</translation>
    </message>
    <message>
        <source>Executable names, separated by commas.</source>
        <translation>Namen der ausführbaren Dateien, durch Kommas getrennt.</translation>
    </message>
    <message>
        <source>%1 from</source>
        <translation>%1 von</translation>
    </message>
    <message>
        <source>No mining</source>
        <translation>Kein Mining</translation>
    </message>
    <message>
        <source>to</source>
        <translation>bis</translation>
    </message>
    <message>
        <source>%1 to</source>
        <translation>%1 bis</translation>
    </message>
    <message>
        <source>Slow down first, and pause only when the %1 is very hot</source>
        <translation>Zuerst langsamer werden und erst pausieren, wenn der %1 sehr heiß ist</translation>
    </message>
    <message>
        <source>Notify me when mining needs me (crashes, long heat pauses, sign-out)</source>
        <translation>Benachrichtigen, wenn das Mining mich braucht (Abstürze, lange Hitzepausen, Abmeldung)</translation>
    </message>
    <message>
        <source>Start hidden at login</source>
        <translation>Beim Anmelden ohne Fenster starten</translation>
    </message>
    <message>
        <source>Electricity</source>
        <translation>Strom</translation>
    </message>
    <message>
        <source>Price of a kWh</source>
        <translation>Preis einer kWh</translation>
    </message>
    <message>
        <source>Currency</source>
        <translation>Währung</translation>
    </message>
    <message>
        <source>Power mining adds (watts)</source>
        <translation>Zusätzliche Leistung beim Mining (Watt)</translation>
    </message>
    <message>
        <source>The price of a kWh must be a number from 0 to 1000.</source>
        <translation>Der Preis einer kWh muss eine Zahl von 0 bis 1000 sein.</translation>
    </message>
    <message>
        <source>The power must be a number of watts from 0 to 100000.</source>
        <translation>Die Leistung muss eine Zahl von 0 bis 100000 Watt sein.</translation>
    </message>
    <message>
        <source>Measured with the processor&apos;s energy counters: mining adds %1 W. The Dashboard uses this rather than the figure above.</source>
        <translation>Gemessen mit den Energiezählern des Prozessors: Mining braucht zusätzlich %1 W. Die Übersicht verwendet diesen Wert statt des Werts oben.</translation>
    </message>
    <message>
        <source>Measuring what mining adds with the processor&apos;s energy counters. It needs a few minutes of mining and a few of pause; until then the figure above is used.</source>
        <translation>Die zusätzliche Leistung beim Mining wird mit den Energiezählern des Prozessors gemessen. Dafür braucht es einige Minuten Mining und einige Minuten Pause; bis dahin gilt der Wert oben.</translation>
    </message>
    <message>
        <source>Only an administrator may read this %1&apos;s energy counters, so the figure above is used.</source>
        <translation>Die Energiezähler dieses Geräts (%1) darf nur ein Administrator lesen, daher gilt der Wert oben.</translation>
    </message>
    <message>
        <source>This %1 has no energy counters to measure with, so the figure above is used.</source>
        <translation>Dieses Gerät (%1) hat keine Energiezähler zum Messen, daher gilt der Wert oben.</translation>
    </message>
</context>
<context>
    <name>SystemXmrig</name>
    <message>
        <source>Looking for the system&apos;s XMRig...</source>
        <translation>Suche nach dem XMRig des Systems...</translation>
    </message>
    <message>
        <source>No XMRig from the system&apos;s package manager was found.</source>
        <translation>Kein XMRig aus der Paketverwaltung des Systems gefunden.</translation>
    </message>
    <message>
        <source>Using the system&apos;s XMRig %1 (package %2).</source>
        <translation>Das XMRig %1 des Systems wird verwendet (Paket %2).</translation>
    </message>
    <message>
        <source>No package manager (dpkg, rpm or pacman) is there to tell where %1 comes from, so it is not used.</source>
        <translation>Keine Paketverwaltung (dpkg, rpm oder pacman) kann sagen, woher %1 stammt, daher wird es nicht verwendet.</translation>
    </message>
    <message>
        <source>The package manager did not answer about %1, so it is not used.</source>
        <translation>Die Paketverwaltung hat zu %1 nicht geantwortet, daher wird es nicht verwendet.</translation>
    </message>
    <message>
        <source>%1 was not installed by the system&apos;s package manager, so it is not used.</source>
        <translation>%1 wurde nicht von der Paketverwaltung des Systems installiert, daher wird es nicht verwendet.</translation>
    </message>
    <message>
        <source>%1 did not answer as XMRig does, so it is not used.</source>
        <translation>%1 antwortet nicht wie XMRig, daher wird es nicht verwendet.</translation>
    </message>
    <message>
        <source>XMRig %1 at %2 is too old (6.0 or newer is needed).</source>
        <translation>XMRig %1 unter %2 ist zu alt (6.0 oder neuer wird benötigt).</translation>
    </message>
</context>
<context>
    <name>Tray</name>
    <message>
        <source>Show window</source>
        <translation>Fenster zeigen</translation>
    </message>
    <message>
        <source>Stop mining</source>
        <translation>Mining stoppen</translation>
    </message>
    <message>
        <source>Start mining</source>
        <translation>Mining starten</translation>
    </message>
    <message>
        <source>Resume now</source>
        <translation>Jetzt fortsetzen</translation>
    </message>
    <message>
        <source>Pause for one hour</source>
        <translation>Eine Stunde pausieren</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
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
        <translation>Das Entpacken des Downloads hat zu lange gedauert und wurde abgebrochen. Es wurde nichts installiert; bitte erneut versuchen.</translation>
    </message>
</context>
</TS>
