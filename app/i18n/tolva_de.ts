<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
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
        <source>≈ $%1 a day · $%2 a month</source>
        <translation>≈ %1 $ am Tag · %2 $ im Monat</translation>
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
        <source>Stopped</source>
        <translation>Gestoppt</translation>
    </message>
    <message>
        <source>Paused: %1</source>
        <translation>Pausiert: %1</translation>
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
        <source>Pause when the %1 gets hot</source>
        <translation>Pausieren, wenn der %1 heiß wird</translation>
    </message>
    <message>
        <source>Pause on battery</source>
        <translation>Im Akkubetrieb pausieren</translation>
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
    <name>Unpacking</name>
    <message>
        <source>Unpacking the download took too long, so it was stopped. Nothing was installed; try again.</source>
        <translation>Das Entpacken des Downloads hat zu lange gedauert und wurde abgebrochen. Es wurde nichts installiert; bitte erneut versuchen.</translation>
    </message>
</context>
</TS>
