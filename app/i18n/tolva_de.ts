<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AccountTab</name>
    <message>
        <source>Live stats on your phone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Email</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password (8+ characters)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signed in as %1. This %2 shows up on %3 as &quot;%4&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signed in. This %2 shows up on %3 as &quot;%4&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DashTab</name>
    <message>
        <source>Speed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>now</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n CPU threads</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Estimated earnings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>per day (after 1% pool fee)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>per day</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 XMR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>shown while mining</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>≈ $%1 a day · $%2 a month</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>accepted results</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n rejected</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>uptime %n min</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>%1 health</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>temperature state</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mined on this %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install the miner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 %2 from GitHub (about 3 MB) and checks its fingerprint before using it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloads the official XMRig %1 from GitHub (about 3 MB) and checks its fingerprint before using it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install XMRig</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fees</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tolva fee: %1% of all mining time, counted to the second. When it adds up to 3 minutes, this %2 mines for Tolva until it is paid (owed now: %3 s). Separate from the Kryptex pool fee (1%) and the XMRig fee (1%).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Good to know</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A %1 earns only cents a day mining, and it makes the %1 warm and the fans spin. Mining pauses on battery and when the %1 gets hot (both can be changed in Settings). Earnings go to your Kryptex account; withdraw on %2.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LogTab</name>
    <message>
        <source>Tolva Miner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>XMRig output</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mining</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Mining for Tolva (fee) - %n min left</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Monero on Kryptex Pool · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsTab</name>
    <message>
        <source>Where to mine</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kryptex username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Worker name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How hard to work</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CPU use</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max workload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uses %1 of %2 CPU cores. Lower is cooler and quieter. Changes apply the next time mining starts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause when the %1 gets hot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause on battery</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use less memory (about 256 MB instead of 2.3 GB, but much slower)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow pause/resume from my phone (website)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log-in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start mining when I log in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
