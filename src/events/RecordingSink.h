// For tests: a sink that keeps every event it is told, in order.
#pragma once

#include <vector>

#include "events/Events.h"

class RecordingSink : public EventSink {
 public:
  explicit RecordingSink(std::vector<Event>* events) : events_(events) {}
  void Receive(const Event& event) override { events_->push_back(event); }

 private:
  std::vector<Event>* events_;
};
