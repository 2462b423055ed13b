/*
 * Implements a simulated HID interface as a device backend. open stamps each file with the current
 * plug epoch and its read/write access. A file request first runs an optional one-shot hook
 * without the lock, then is answered under lock_ against the plug state, the epoch and a per-step
 * FIFO of injected failures. A read that finds no queued report is parked in readers_. Reads that
 * are satisfied by sendInput or by responder answers, ended by an unplug, or cancelled are
 * completed only after lock_ is released.
 */
#include "sim/usbtree/SimHidInterface.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "contracts/HidRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "sim/usbtree/SimHidFile.h"

namespace sim {

using plat::DeviceRequest;

SimHidInterface::SimHidInterface(SimHidInterfaceDescription description)
    : description_(std::move(description)) {}

uint32_t SimHidInterface::open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) {
    std::lock_guard guard(lock_);
    // The Open failure is used up before the plug check, so it is spent even while the device is
    // unplugged.
    if (const uint32_t error = takeFailure(Step::Open)) return error;
    if (!plugged_) return plat::ERROR_FILE_NOT_FOUND;
    // The epoch ties the file to this plug-in: open at epoch 1, unplug, plug in again (epoch 2),
    // and this file's requests then get ERROR_DEVICE_NOT_CONNECTED.
    file = std::make_unique<SimHidFile>(shared_from_this(),
                                        FileState{plugEpoch_, (request.access & plat::GENERIC_READ) != 0,
                                                  (request.access & plat::GENERIC_WRITE) != 0});
    return 0;
}

uint32_t SimHidInterface::takeFailure(Step step) {
    auto it = failures_.find(step);
    // No entry, or an empty one, means no failure; the entry is kept.
    if (it == failures_.end() || it->second.empty()) return 0;
    const uint32_t error = it->second.front();
    it->second.pop_front();
    return error;
}

void SimHidInterface::failNext(Step step, uint32_t error) {
    std::lock_guard guard(lock_);
    failures_[step].push_back(error);
}

void SimHidInterface::deliverLocked(Report report, std::vector<Completion>& done) {
    while (!readers_.empty()) {
        auto reader = readers_.front();
        readers_.pop_front();
        // A completed reader is skipped, and the report moves on to the next one.
        if (reader->isComplete()) continue;  // ended by its file's close
        auto out = reader->output();
        if (out.size() < report.size()) {
            // Too long for the read: it fails that read and is used up, as a queued one is.
            done.push_back({std::move(reader), plat::ERROR_INSUFFICIENT_BUFFER, 0});
            return;
        }
        std::memcpy(out.data(), report.data(), report.size());
        done.push_back({std::move(reader), 0, static_cast<uint32_t>(report.size())});
        return;
    }
    // A report is queued only when no live reader took it; at 64 queued, the 65th drops the
    // oldest.
    if (queued_.size() >= kMaxQueuedReports) queued_.pop_front();
    queued_.push_back(std::move(report));
}

void SimHidInterface::sendInput(Report report) {
    std::vector<Completion> done;
    {
        std::lock_guard guard(lock_);
        // A report sent while unplugged is discarded, not queued.
        if (!plugged_) return;
        deliverLocked(std::move(report), done);
    }
    finish(done);
}

void SimHidInterface::finish(std::vector<Completion>& done) {
    // Completed outside the lock: a completion may reach code that calls back into this device.
    for (auto& c : done) c.request->complete(c.error, c.information);
}

void SimHidInterface::setResponder(Responder responder) {
    std::lock_guard guard(lock_);
    responder_ = std::move(responder);
}

void SimHidInterface::setFeature(Report report) {
    if (report.empty()) return;
    std::lock_guard guard(lock_);
    // Keyed by the id byte; setting the same id again replaces the earlier report.
    features_[report[0]] = std::move(report);
}

std::vector<SimHidInterface::Report> SimHidInterface::writtenReports() const {
    std::lock_guard guard(lock_);
    // Returns a copy taken under the lock.
    return written_;
}

std::vector<SimHidInterface::Report> SimHidInterface::featuresSet() const {
    std::lock_guard guard(lock_);
    return featuresSet_;
}

bool SimHidInterface::plugged() const {
    std::lock_guard guard(lock_);
    return plugged_;
}

void SimHidInterface::setPlugged(bool plugged) {
    std::deque<std::shared_ptr<DeviceRequest>> ended;
    {
        std::lock_guard guard(lock_);
        // A repeated state changes nothing: the epoch and the readers stay as they are.
        if (plugged == plugged_) return;
        plugged_ = plugged;
        if (!plugged) {
            // Unplugging takes every pending read and drops the queued reports, so none survive to
            // a later plug-in.
            ended.swap(readers_);
            queued_.clear();
        } else {
            // The new epoch makes every file opened before the unplug fail.
            ++plugEpoch_;
        }
    }
    for (auto& reader : ended) reader->complete(plat::ERROR_DEVICE_NOT_CONNECTED);
}

size_t SimHidInterface::pendingReads() const {
    std::lock_guard guard(lock_);
    return readers_.size();
}

void SimHidInterface::cancel(const std::shared_ptr<DeviceRequest>& request) {
    {
        std::lock_guard guard(lock_);
        // Only parked reads can be cancelled.
        auto it = std::find(readers_.begin(), readers_.end(), request);
        if (it == readers_.end()) return;
        readers_.erase(it);
    }
    request->complete(plat::ERROR_OPERATION_ABORTED);
}

namespace {

// The step a request of the file's side is, for its hook.
std::optional<SimHidInterface::Step> stepOf(uint32_t code) {
    using Step = SimHidInterface::Step;
    // Codes with no step get no hook and take no injected failure.
    switch (code) {
        case hidreq::kGetReportDescriptor:
            return Step::Descriptor;
        case hidreq::kGetAttributes:
            return Step::Attributes;
        case hidreq::kGetSerial:
            return Step::Serial;
        case hidreq::kReadReport:
            return Step::Read;
        case hidreq::kWriteReport:
            return Step::Write;
        case hidreq::kGetFeature:
            return Step::GetFeature;
        case hidreq::kSetFeature:
            return Step::SetFeature;
        default:
            return std::nullopt;
    }
}

}  // namespace

void SimHidInterface::onNext(Step step, std::function<void()> hook) {
    std::lock_guard guard(lock_);
    // Only one hook per step is kept; a later call replaces the earlier one.
    hooks_[step] = std::move(hook);
}

void SimHidInterface::request(const FileState& file, std::shared_ptr<DeviceRequest> request) {
    const uint32_t code = request->code();
    {
        // The hook is moved out and erased under the lock, then run without it. It therefore runs
        // once and may call back into this interface, for example sendInput or setPlugged.
        std::function<void()> hook;
        if (const auto step = stepOf(code)) {
            std::lock_guard guard(lock_);
            if (const auto it = hooks_.find(*step); it != hooks_.end()) {
                hook = std::move(it->second);
                hooks_.erase(it);
            }
        }
        if (hook) hook();
    }
    const auto in = request->input();
    auto out = request->output();
    std::vector<Report> answers;
    std::vector<Completion> done;
    uint32_t error = 0, returned = 0;
    {
        std::lock_guard guard(lock_);
        // A stale or unplugged file fails first, so injected failures are not used up by its
        // requests.
        if (!plugged_ || file.plugEpoch != plugEpoch_) {
            error = plat::ERROR_DEVICE_NOT_CONNECTED;
        } else if (code == hidreq::kGetReportDescriptor) {
            const auto& d = description_.reportDescriptor;
            // The failure is taken before the buffer is checked.
            if (!(error = takeFailure(Step::Descriptor))) {
                if (out.size() < d.size()) {
                    error = plat::ERROR_INSUFFICIENT_BUFFER;
                } else {
                    std::copy(d.begin(), d.end(), out.begin());
                    returned = static_cast<uint32_t>(d.size());
                }
            }
        } else if (code == hidreq::kGetAttributes) {
            // -1 means the description's value; a stored uint16_t always fits in an int.
            const int version = version_.load();
            const int product = productId_.load();
            const hidreq::Attributes a{description_.vendorId,
                                       product >= 0 ? static_cast<uint16_t>(product) : description_.productId,
                                       version >= 0 ? static_cast<uint16_t>(version) : description_.version};
            if (!(error = takeFailure(Step::Attributes))) {
                if (out.size() < sizeof a) {
                    error = plat::ERROR_INSUFFICIENT_BUFFER;
                } else {
                    std::memcpy(out.data(), &a, sizeof a);
                    returned = sizeof a;
                }
            }
        } else if (code == hidreq::kGetSerial) {
            if (!(error = takeFailure(Step::Serial))) {
                const auto& s = description_.serial;
                // Each ASCII byte is widened to a little-endian UTF-16 unit with no terminator:
                // "AB" gives 'A',0,'B',0, 4 bytes.
                if (out.size() < s.size() * 2) {
                    error = plat::ERROR_INSUFFICIENT_BUFFER;
                } else {
                    for (size_t i = 0; i < s.size(); ++i) {
                        out[2 * i] = static_cast<uint8_t>(s[i]);
                        out[2 * i + 1] = 0;
                    }
                    returned = static_cast<uint32_t>(s.size() * 2);
                }
            }
        } else if (code == hidreq::kReadReport) {
            // The access check comes before the failure queue, so a denied read does not use up an
            // injected failure.
            if (!file.canRead) {
                error = plat::ERROR_ACCESS_DENIED;
            } else if (!(error = takeFailure(Step::Read))) {
                if (queued_.empty()) {
                    // It returns before the shared completion below. The read is completed later
                    // by deliverLocked, setPlugged(false) or cancel.
                    request->markPending();
                    readers_.push_back(std::move(request));
                    return;  // pending until a report comes
                }
                // The report is taken off the queue even when it does not fit, so it is lost.
                Report report = std::move(queued_.front());
                queued_.pop_front();
                if (out.size() < report.size()) {
                    error = plat::ERROR_INSUFFICIENT_BUFFER;
                } else {
                    std::memcpy(out.data(), report.data(), report.size());
                    returned = static_cast<uint32_t>(report.size());
                }
            }
        } else if (code == hidreq::kWriteReport) {
            if (!file.canWrite) {
                error = plat::ERROR_ACCESS_DENIED;
            } else if (!(error = takeFailure(Step::Write))) {
                written_.emplace_back(in.begin(), in.end());
                // The responder runs with lock_ held; setVersion and setProductId use atomics
                // rather than the lock.
                if (responder_) answers = responder_(in);
                returned = static_cast<uint32_t>(in.size());
            }
        } else if (code == hidreq::kGetFeature) {
            if (!(error = takeFailure(Step::GetFeature))) {
                // An empty input has no id and so ends as an unknown report.
                auto it = in.empty() ? features_.end() : features_.find(in[0]);
                if (it == features_.end()) {
                    error = plat::ERROR_GEN_FAILURE;  // the device stalls an unknown report
                } else {
                    // A longer feature report is cut to the output without an error.
                    const size_t n = std::min(out.size(), it->second.size());
                    std::memcpy(out.data(), it->second.data(), n);
                    returned = static_cast<uint32_t>(n);
                }
            }
        } else if (code == hidreq::kSetFeature) {
            if (!(error = takeFailure(Step::SetFeature))) {
                if (in.empty()) {
                    error = plat::ERROR_INVALID_PARAMETER;
                } else {
                    featuresSet_.emplace_back(in.begin(), in.end());
                    // A later get of this id answers what was just set.
                    features_[in[0]] = Report(in.begin(), in.end());
                }
            }
        } else {
            error = plat::ERROR_INVALID_PARAMETER;
        }
        // Answers reach readers or the queue in order while the lock is still held; their
        // completions are deferred.
        for (auto& answer : answers) deliverLocked(std::move(answer), done);
    }
    request->complete(error, error ? 0 : returned);
    // The request's own completion comes first, so a write completes before the reads its
    // responder answers.
    finish(done);
}

}  // namespace sim
