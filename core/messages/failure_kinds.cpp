#include "core/messages/failure_kinds.h"

#include "core/common/text_head.h"

namespace roomcore {

FailureKinds::FailureKinds(CountText count_text, LineForm form, LogBudget* budget,
                           FailureRun::Now now)
    : count_text_(std::move(count_text)),
      form_(form),
      budget_(budget),
      now_(std::move(now)),
      others_(count_text_(kOtherKinds), form, budget, now_) {}

// The runs' own destructors log what they still count.
FailureKinds::~FailureKinds() = default;

FailureRun& FailureKinds::run_of_locked(std::string_view kind) {
    const std::string_view key = kind.substr(0, kKindBytes);
    if (const auto found = runs_.find(key); found != runs_.end())
        return *found->second;
    if (runs_.size() >= kMostKinds)
        return others_;
    const auto made = runs_.emplace(
        std::string(key), std::make_unique<FailureRun>(count_text_(text_head(kind, kKindBytes)),
                                                       form_, budget_, now_));
    return *made.first->second;
}

void FailureKinds::end_quiet_runs_locked() {
    const auto now = now_();
    if (now < next_look_)
        return;
    next_look_ = now + kLookEvery;
    // While failures of further kinds go on, the kinds followed keep their places: a freed place
    // would go to a new kind, shown whole, so a peer making a new kind with every frame would get
    // kMostKinds whole lines a second.
    if (!others_.over())
        return;
    for (auto run = runs_.begin(); run != runs_.end();) {
        if (run->second->over())
            run = runs_.erase(run);
        else
            ++run;
    }
}

}  // namespace roomcore
