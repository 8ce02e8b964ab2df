// Automatic sampling: the "自动采样" toggle and the tick that asks for a reading every period.
#include "Unit1.h"

#include "balance_command.h"

#include "SysUtils.h"

// The toggle keeps no latched state of its own: AutoSampling decides the way, the flat look shows
// it. Neither way touches the status line or a pending follow-up (Timer3).
void TForm1::SpeedButton2Click() {
    if (AutoSampling) {
        AutoSampling = false;
        ComboBox1.SetEnabled(true);
        SpeedButton2.SetFlat(false);
        // The awaited reply is abandoned without "通信超时"; if it still comes it is shown.
        Timer2.SetEnabled(false);
        Timer1.SetEnabled(false);
    } else {
        Timer1.SetEnabled(true);
        // The port must not change under a running tick.
        ComboBox1.SetEnabled(false);
        AutoSampling = true;
        SpeedButton2.SetFlat(true);
        // A new run reports a balance number that does not convert afresh.
        tickNumberFailureShown = false;
    }
    // The toggle is only reachable with the link open, so it enables as for an open link.
    UpdateButtonStates(true);
    audit->autoSamplingSwitched(AutoSampling);
}

// The first request goes out one period after the switch-on; a running wait, manual or sampled,
// simply defers the request to the next period. While the device is away the tick keeps its
// period and only says so, so sampling goes on by itself once the device is back.
void TForm1::Timer1Timer() {
    if (Timer2.Enabled() || refuseWhileDeviceLost())
        return;
    std::array<std::uint8_t, 2> message{};
    try {
        message = commandMessage(Edit2.Text(), SampleLetter);
    } catch (const EConvertError&) {
        // The tick goes on by itself: one error box for a run of failures, not one per period.
        if (tickNumberFailureShown)
            return;
        tickNumberFailureShown = true;
        throw;
    }
    tickNumberFailureShown = false;
    if (!AutoSampling)
        return;
    requestSource = ReadingSource::automatic;
    sendAndAwaitReply(message);
}
