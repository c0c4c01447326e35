/*
 * Moves the shared updateState through the update steps and keeps the message line, the button and
 * the connect picture in step with it. A good import sets 0, a press in 0 leads to 2, and a press
 * in 1 hides the button bar and calls StartBurn, after which Started or NothingStarted records 3
 * or 5. A press in 2 or 3 does nothing.
 */
#include "update_flow.h"

void UpdateFlow::Enter(int state) {
    m_log.Print(0, "S%d -> S%d\n", m_state.updateState, state);
    m_state.updateState = state;
    // Only state 0 drops a pending start here, so Started clears the flag itself before it enters
    // 3.
    if (state == 0) m_state.pendingStart = false;
}

void UpdateFlow::Imported(bool ok) {
    // A failed import changes the message line and the log only; updateState and the button bar
    // stay as they were.
    if (!ok) {
        m_window.SetMessageLine(m_window.UpdateText(kImportFailed));
        m_log.Print(0, "IMPORT_FAIL\r\n");
        return;
    }
    m_log.Print(0, "IMPORT_SUCCESS\r\n");
    m_window.SetMessageLine(m_window.UpdateText(kWaiting));
    m_log.Print(0, "S -> S0\n");
    m_state.updateState = 0;
    m_state.pendingStart = false;
    m_window.SetButtonText(m_window.UpdateText(kNext));
    m_window.ShowButtonBar(true);
}

void UpdateFlow::ButtonPressed() {
    switch (m_state.updateState) {
    case 0:
        Enter(2);
        m_window.ShowButtonBar(false);
        m_window.SetMessageLine(m_window.UpdateText(kConnect));
        m_window.ShowConnectPicture();
        break;
    case 1:
        m_window.ShowButtonBar(false);
        m_window.StartBurn();  // which enters S3
        break;
    case 4:
    case 5:
        m_window.CloseWindow();
        break;
    default:
        break;
    }
}

void UpdateFlow::Started() {
    m_state.pendingStart = false;
    Enter(3);
    m_window.SetMessageLine(m_window.UpdateText(kBurning));
}

void UpdateFlow::NothingStarted() {
    Enter(5);
    m_window.SetMessageLine(m_window.UpdateText(kFailure));
    m_window.SetButtonText(m_window.UpdateText(kRetry));
    m_window.ShowButtonBar(true);
}
