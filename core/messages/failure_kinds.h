#pragma once
// Failures of many kinds from one source (the frames of a room connection), each kind followed as
// a FailureRun of its own: a flood of one kind costs its first line whole and then a count line a
// second, while a failure of another kind still shows its own first line whole. A kind's run ends
// once no failure of that kind came for FailureRun::kCountEvery and its count is written; its next
// failure is whole again. The runs of all kinds draw on the budget given, if any (see FailureRun).
//
// A kind may quote values that came from outside, so at most kMostKinds kinds are followed at
// once; failures of further kinds share one run, named kOtherKinds, and while that run goes on
// no kind gives up its place. For the same reason the lines quote a kind by its first kKindBytes
// bytes only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/common/text_head.h"
#include "core/messages/failure_run.h"

namespace roomcore {

// How much of a frame, or of a value taken from one, the first line of a run quotes.
inline constexpr std::size_t kQuotedFrameBytes = 4096;

class FailureKinds {
public:
    // The count line for a kind, with "{}" last where the number goes (see FailureRun).
    using CountText = std::function<std::string(std::string_view kind)>;

    static constexpr std::size_t kMostKinds = 16;
    // The longest kind told apart; longer ones are cut to this many bytes.
    static constexpr std::size_t kKindBytes = 256;
    static constexpr std::string_view kOtherKinds = "其他";

    // `budget`, when given, outlives these runs; `now` is their clock (see FailureRun).
    explicit FailureKinds(CountText count_text, LineForm form = {}, LogBudget* budget = nullptr,
                          FailureRun::Now now = &FailureRun::Clock::now);
    ~FailureKinds();
    FailureKinds(const FailureKinds&) = delete;
    FailureKinds& operator=(const FailureKinds&) = delete;

    // One more failure of `kind`: the first of a run logs make_line(head) whole in the form
    // given (see FailureRun), `head` being the kind cut to kKindBytes; the later ones are counted.
    template <class MakeLine>
    void failed(std::string_view kind, MakeLine&& make_line) {
        std::lock_guard lock(mutex_);
        end_quiet_runs_locked();
        run_of_locked(kind).failed(
            [&] { return make_line(std::string_view(text_head(kind, kKindBytes))); });
    }
    // The same for a line written whole whatever its run and the budget (FailureRun::failed_whole).
    template <class MakeLine>
    void failed_whole(std::string_view kind, MakeLine&& make_line) {
        std::lock_guard lock(mutex_);
        end_quiet_runs_locked();
        run_of_locked(kind).failed_whole(
            [&] { return make_line(std::string_view(text_head(kind, kKindBytes))); });
    }

private:
    // How often at most the runs are looked over for quiet ones.
    static constexpr auto kLookEvery = FailureRun::kCountEvery / 4;

    FailureRun& run_of_locked(std::string_view kind);
    // Gives up the places of the kinds whose runs are over.
    void end_quiet_runs_locked();

    const CountText count_text_;
    const LineForm form_;
    LogBudget* const budget_;
    const FailureRun::Now now_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<FailureRun>, std::less<>> runs_;
    FailureRun others_;
    FailureRun::Clock::time_point next_look_{};
};

}  // namespace roomcore
