// Builds without windows: registrations are recorded, nothing is posted.
#include <mutex>
#include <vector>

#include "window_notices.h"

namespace emu {
namespace {

// Keeps window registrations in a mutex-guarded list that Register extends and Clear empties;
// OnNotice ignores its argument, so a registration has no effect on delivery.
class RecordedWindowNotices : public WindowNotices {
public:
    void* Register(void* window, int usb_type) override {
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.push_back(Registration{window, usb_type});
        // The address of a member is never null, so Register cannot fail here, and repeated calls
        // return the same cookie.
        return &registrations_;  // any nonzero value
    }
    void Clear() override {
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.clear();
    }
    void OnNotice(const Notice&) override {}

private:
    struct Registration {
        void* window;
        int usb_type;
    };
    std::mutex mutex_;  // leaf
    std::vector<Registration> registrations_;
};

}  // namespace

std::unique_ptr<WindowNotices> MakeWindowNotices() { return std::make_unique<RecordedWindowNotices>(); }

}  // namespace emu
