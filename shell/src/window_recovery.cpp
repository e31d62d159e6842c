#include "window_recovery.hpp"

#include <algorithm>

namespace shell {
namespace {

PageTrouble trouble_of(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::Offline:
      return PageTrouble::Offline;
    case LoadFailure::HostNotFound:
      return PageTrouble::HostNotFound;
    case LoadFailure::Refused:
      return PageTrouble::Refused;
    case LoadFailure::TimedOut:
      return PageTrouble::TimedOut;
    case LoadFailure::Network:
      return PageTrouble::Network;
    case LoadFailure::Insecure:
      return PageTrouble::Insecure;
  }
  return PageTrouble::Network;
}

}  // namespace

WindowRecovery::Step WindowRecovery::load_failed(LoadFailure failure) {
  Step step;
  step.kind = Step::Kind::ShowError;
  step.trouble = trouble_of(failure);
  step.attempt = ++attempt_;
  // A server that cannot prove who it is will not become trustworthy by asking again; trying
  // in a loop would only hammer whoever sits in between.
  if (failure == LoadFailure::Insecure) {
    waiting_ = Waiting::User;
    return step;
  }
  waiting_ = Waiting::Pause;
  auto pause = settings_.first_pause;
  for (int i = 0; i < failures_ && pause < settings_.longest_pause; ++i) pause *= 2;
  step.retry_after = std::min(pause, settings_.longest_pause);
  ++failures_;
  return step;
}

WindowRecovery::Step WindowRecovery::process_ended(Clock::time_point now) {
  const bool quick = last_end_ && now - *last_end_ < settings_.quick_end;
  ends_ = quick ? ends_ + 1 : 1;
  last_end_ = now;
  Step step;
  step.attempt = ++attempt_;
  if (ends_ >= settings_.ends_in_a_row) {
    waiting_ = Waiting::User;
    step.kind = Step::Kind::ShowError;
    step.trouble = PageTrouble::KeepsEnding;
    return step;
  }
  waiting_ = Waiting::Nothing;
  step.kind = Step::Kind::Reload;
  return step;
}

void WindowRecovery::page_shown() {
  failures_ = 0;
  waiting_ = Waiting::Nothing;
  ++attempt_;
}

bool WindowRecovery::retry_asked() {
  if (waiting_ == Waiting::Nothing) return false;
  waiting_ = Waiting::Nothing;
  ++attempt_;
  // The user has seen the page end and asks for it anyway: a new run of ends starts.
  ends_ = 0;
  last_end_.reset();
  return true;
}

bool WindowRecovery::network_back() {
  if (waiting_ != Waiting::Pause) return false;
  waiting_ = Waiting::Nothing;
  ++attempt_;
  return true;
}

bool WindowRecovery::try_again(std::uint64_t attempt) {
  if (waiting_ != Waiting::Pause || attempt != attempt_) return false;
  waiting_ = Waiting::Nothing;
  return true;
}

}  // namespace shell
