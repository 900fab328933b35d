// The members of the rig report (POST /api/rig), the JSON object the
// application sends about every half minute and the service reads, keeps and
// shows on the website. The application writes them in
// service/rigreport.cpp; the service reads them in
// server/src/handlers/report.cpp. A rig already in the field keeps sending
// these names: renaming one is a change of the wire, not of either side.
//
// Plain character arrays, so that this header needs nothing: wrap one in
// QLatin1String where a QString is wanted.
#pragma once

namespace wire::rig {

// Always there: without either the report is refused.
inline constexpr char worker[] = "worker";  // the rig's name: 1 to 32 letters, digits, '_' or '-'
inline constexpr char status[] = "status";  // "mining", "paused" or "stopped"

// Texts.
inline constexpr char why[] = "why";            // why a rig that should mine is paused
inline constexpr char hashrate[] = "hashrate";  // the speed while mining, "1.23 kH/s"; else empty
inline constexpr char profile[] = "profile";    // the CPU share, "CPU 75%"
inline constexpr char gpu[] = "gpu";            // the processor's name
inline constexpr char version[] = "version";    // the version of the XMRig that runs, "XMRig 6.27.0"
inline constexpr char panel[] = "panel";        // the application's own version
inline constexpr char coin[] = "coin";          // "xmr"
inline constexpr char health[] = "health";      // the processor's temperature, in words
inline constexpr char powerSource[] = "powerSource";  // "measured" (energy counters) or "entered" (by the person); absent: unknown
inline constexpr char currency[] = "currency";  // the electricity price's currency, ISO 4217 ("EUR")

// Whole numbers.
inline constexpr char accepted[] = "accepted";  // shares the pool accepted in this run
inline constexpr char minutes[] = "minutes";    // minutes since the miner was started
inline constexpr char workPct[] = "workPct";    // the workload in percent
inline constexpr char exits[] = "exits";        // times the miner ended by itself in the last hour

// Flags.
inline constexpr char feeMode[] = "feeMode";          // mining for the fee account now
inline constexpr char allowRemote[] = "allowRemote";  // takes commands from the website
inline constexpr char cpu[] = "cpu";                  // mines on the processor

// Numbers.
inline constexpr char lifetimeHours[] = "lifetimeHours";  // hours mined in all, ever
inline constexpr char powerW[] = "powerW";      // watts mining adds to the computer's draw, 0 to 100000
inline constexpr char kwhPrice[] = "kwhPrice";  // the price of one kWh in "currency", 0 to 1000

// Taken apart by the service rather than kept with the report.
inline constexpr char owedSecs[] = "owedSecs";  // the rig's own count of owed fee seconds, once it knows the fee terms
inline constexpr char received[] = "received";  // ids of the commands taken in since the last report; always sent

} // namespace wire::rig
