// Helpers for driving windows from a test on the GUI thread: run a step later from inside a
// modal loop, pump the queue, and answer the program's questions.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "fw_prompts.h"
#include "fw_string.h"

// Posts fn to this thread's queue; it runs when a message loop (also a modal one) gets to it.
void RunLater(std::function<void()> fn);
// Handles every message waiting in the queue.
void PumpMessages();

// Records every message box and answers it with a fixed reply.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = IDOK);
    ~MessageBoxRecorder();
    std::vector<FwMessageBoxRequest> seen;

private:
    int answer_;
};
