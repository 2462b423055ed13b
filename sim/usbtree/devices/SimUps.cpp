/*
 * Answers the host for the simulated UPS. The responder that attach installs replies to any output
 * with one status report and marks the status as asked. From then on, setStatus also pushes each
 * new status unprompted. Reports are built under lock_, and setStatus sends its report only after
 * releasing it.
 */
#include "sim/usbtree/devices/SimUps.h"

namespace sim {

std::shared_ptr<SimUps> SimUps::attach(std::shared_ptr<SimHidInterface> hid, uint8_t inputBytes) {
    auto ups = std::make_shared<SimUps>(hid, inputBytes);
    // The UPS is captured weakly so the interface does not keep it alive; once it is gone, the
    // responder answers nothing.
    hid->setResponder([weak = std::weak_ptr<SimUps>(ups)](std::span<const uint8_t>) {
        auto self = weak.lock();
        if (!self) return std::vector<SimHidInterface::Report>{};
        std::lock_guard guard(self->lock_);
        self->asked_ = true;
        return std::vector<SimHidInterface::Report>{self->ReportLocked()};
    });
    return ups;
}

std::vector<uint8_t> SimUps::ReportLocked() const {
    std::vector<uint8_t> report(1u + inputBytes_, 0);  // report id 0, then the status value
    // With inputBytes_ 0 the report is only the id byte, and the status is not sent.
    if (inputBytes_ > 0) report[1] = status_;
    return report;
}

uint8_t SimUps::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

void SimUps::setStatus(uint8_t status) {
    std::vector<uint8_t> report;
    {
        std::lock_guard guard(lock_);
        status_ = status;
        if (!asked_) return;
        report = ReportLocked();
    }
    // The report goes out after lock_ is released, so the interface is never called while the UPS
    // holds its lock.
    if (auto hid = hid_.lock()) hid->sendInput(std::move(report));
}

}  // namespace sim
