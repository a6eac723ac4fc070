#include "engine/RunRecovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "events/Events.h"
#include "events/RecordingSink.h"

namespace {

std::string Detail(const Event& event, const std::string& name) {
  for (const auto& [key, value] : event.details) {
    if (key == name) return value;
  }
  return "(none)";
}

// A run whose journal cannot record a phase goes on (it ran so before
// journals), but the log and the report must say which phase a cut would
// leave unrepaired, and why; a journal that works says nothing.
TEST(RunRecordJournal, APhaseTheJournalCannotRecordIsToldWithItsReason) {
  char scratch[] = "/tmp/run-record.XXXXXX";
  ASSERT_NE(::mkdtemp(scratch), nullptr);
  const std::string top = scratch;
  const std::string blocker = top + "/blocker";
  int file = ::open(blocker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(file, 0);
  ::close(file);

  std::vector<Event> events;
  AddEventSink(std::make_unique<RecordingSink>(&events));
  InstallerState state;

  // A journal directory that cannot be made: below a regular file.
  StartRunRecord(true, blocker + "/state", false);
  BeginRunPhase(state, RunPhase::Install);
  EndRunPhase(RunPhase::Install);
  BeginRunPhase(state, RunPhase::CleanUp);
  EndRunPhase(RunPhase::CleanUp);
  std::vector<std::string> told;
  for (const Event& event : events) {
    ASSERT_EQ(event.kind, EventKind::JournalFailed);
    told.push_back(Detail(event, "phase"));
    EXPECT_NE(Detail(event, "reason").find(blocker), std::string::npos) << Detail(event, "reason");
  }
  EXPECT_EQ(told, (std::vector<std::string>{"install", "cleanup"}));

  // A journal that records every phase is not mentioned.
  events.clear();
  const std::string journal = top + "/journal";
  StartRunRecord(true, journal, false);
  BeginRunPhase(state, RunPhase::Install);
  std::string error;
  std::optional<RunRecord> open = ReadRunJournal(journal, error);
  EXPECT_TRUE(open && open->IsOpen(RunPhase::Install)) << error;
  EndRunPhase(RunPhase::Install);
  EXPECT_FALSE(ReadRunJournal(journal, error)) << "the journal goes when no phase is open";
  EXPECT_TRUE(events.empty());

  ResetEventsForTesting();
  StartRunRecord(false, "", false);
  ::unlink(blocker.c_str());
  ::rmdir(journal.c_str());
  ::rmdir(scratch);
}

}  // namespace
