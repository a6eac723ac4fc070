// What the sinks are told: every test listens with a sink that records the
// events it receives, and forgets it at its end.
#include "events/Events.h"
#include "events/RecordingSink.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

class EventsTest : public ::testing::Test {
 protected:
  EventsTest() { AddEventSink(std::make_unique<RecordingSink>(&events_)); }
  ~EventsTest() override { ResetEventsForTesting(); }

  // "kind list index status" for each event received.
  std::vector<std::string> Told() const {
    std::vector<std::string> told;
    for (const Event& event : events_) {
      told.push_back(std::string(EventKindName(event.kind)) + " " + event.list + " " + std::to_string(event.index) +
                     " " + std::to_string(event.status));
    }
    return told;
  }

  std::vector<Event> events_;
};

}  // namespace

// A list inside a list (a setup action inside the installation) counts its
// own commands and failures; the outer one goes on where it was.
TEST_F(EventsTest, NestedListsCountTheirOwnCommandsAndFailures) {
  {
    ListEvents install("install");
    EmitCommandStarted("cp a b");
    EmitCommandEnded("cp a b", 1);
    {
      ListEvents action("setup action");
      EmitCommandStarted("chmod 4755 /usr/sbin/pppd");
      EmitCommandEnded("chmod 4755 /usr/sbin/pppd", 0);
    }
    EmitCommandStarted("ln -s a b");
    EmitCommandEnded("ln -s a b", 2);
  }
  EmitCommandStarted("find /usr/bin");
  EXPECT_EQ(Told(), (std::vector<std::string>{
                        "list-started install 0 0", "command-started install 1 0", "command-ended install 1 1",
                        "list-started setup action 0 0", "command-started setup action 1 0",
                        "command-ended setup action 1 0", "list-ended setup action 0 0",
                        "command-started install 2 0", "command-ended install 2 2", "list-ended install 0 2",
                        "command-started  1 0"}));
}

// The run's end and a signal that ends it are told once, the first time:
// a run that ends deep down must not tell a second outcome on its way out.
TEST_F(EventsTest, OutcomeAndInterruptionAreToldOnce) {
  EmitInterrupted(SIGINT);
  EmitInterrupted(SIGTERM);
  EmitOutcome(130);
  EmitOutcome(0);
  ASSERT_EQ(Told(), (std::vector<std::string>{"interrupted  0 0", "outcome  0 130"}));
  ASSERT_EQ(events_.front().details.size(), 1u);
  EXPECT_EQ(events_.front().details.front().first, "signal");
  EXPECT_EQ(events_.front().details.front().second, "SIGINT");
}

// After the reset nothing listens, and what was told is forgotten.
TEST_F(EventsTest, ResetForgetsTheSinksAndWhatWasTold) {
  EmitOutcome(1);
  ResetEventsForTesting();
  std::vector<Event> later;
  AddEventSink(std::make_unique<RecordingSink>(&later));
  EmitOutcome(2);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later.front().status, 2);
  EXPECT_EQ(events_.size(), 1u);
}
