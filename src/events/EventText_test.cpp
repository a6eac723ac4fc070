// How events read: JSON that any reader takes, whatever bytes a command line
// holds, and log lines that stay one line each.
#include "events/EventText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(EventText, JsonStringsAreValidUtf8WithEveryControlByteEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"cp a b", "\"cp a b\""},
      {"echo \"hi\" \\ done", "\"echo \\\"hi\\\" \\\\ done\""},
      {"a\nb\tc\x1b[2J\x7f", "\"a\\u000ab\\u0009c\\u001b[2J\\u007f\""},
      {"\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91", "\"\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91\""},  // Hungarian, kept
      {"\xf0\x9f\x93\x9e", "\"\xf0\x9f\x93\x9e\""},                                      // four bytes, kept
      {"Latin-2 \xe1rv\xedz", "\"Latin-2 \\ufffdrv\\ufffdz\""},                          // not UTF-8
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                                                // overlong '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                                     // a surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},                           // past U+10FFFF
      {"cut \xc3", "\"cut \\ufffd\""},                                                   // cut short
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

TEST(EventText, EachEventIsOneObjectAndOneLogLine) {
  Event ended;
  ended.kind = EventKind::CommandEnded;
  ended.list = "install";
  ended.index = 3;
  ended.text = "cp dravik /usr/bin/dravik\n# and more";
  ended.status = 1;
  ended.when = {981173106, 250000000};
  EXPECT_EQ(JsonLine(ended),
            "{\"v\":1,\"time\":\"2001-02-03T04:05:06.250Z\",\"event\":\"command-ended\",\"list\":\"install\","
            "\"index\":3,\"command\":\"cp dravik /usr/bin/dravik\\u000a# and more\",\"status\":1}");
  EXPECT_EQ(LogLine(ended, 4711),
            "2001-02-03T04:05:06Z 4711 command-ended install 3 status 1: cp dravik /usr/bin/dravik\\x0a# and more");
  // What a failed command wrote: a field of its own, and lines of their own
  // below the log's line, each kept on its line.
  ended.details = {{"output", "cp: cannot stat 'dravik'\n\x1b[2Jsecond\n"}};
  EXPECT_EQ(JsonLine(ended),
            "{\"v\":1,\"time\":\"2001-02-03T04:05:06.250Z\",\"event\":\"command-ended\",\"list\":\"install\","
            "\"index\":3,\"command\":\"cp dravik /usr/bin/dravik\\u000a# and more\",\"status\":1,"
            "\"output\":\"cp: cannot stat 'dravik'\\u000a\\u001b[2Jsecond\\u000a\"}");
  EXPECT_EQ(LogLine(ended, 4711),
            "2001-02-03T04:05:06Z 4711 command-ended install 3 status 1: cp dravik /usr/bin/dravik\\x0a# and more\n"
            "  > cp: cannot stat 'dravik'\n"
            "  > \\x1b[2Jsecond");
  ended.details.clear();

  // A leap day, a year's last second, far ahead.
  const std::pair<long, std::string> times[] = {{951782400, "2000-02-29T00:00:00Z"},
                                                {1798761599, "2026-12-31T23:59:59Z"},
                                                {4102444800, "2100-01-01T00:00:00Z"}};
  for (const auto& [seconds, time] : times) {
    ended.when = {seconds, 0};
    EXPECT_EQ(LogLine(ended, 1).substr(0, time.size()), time);
  }

  Event started;
  started.kind = EventKind::RunStarted;
  started.text = "install";
  started.details = {{"version", "1.0"}, {"language", "magyar"}};
  EXPECT_EQ(JsonLine(started),
            "{\"v\":1,\"time\":\"1970-01-01T00:00:00.000Z\",\"event\":\"run-started\",\"mode\":\"install\","
            "\"version\":\"1.0\",\"language\":\"magyar\"}");
  EXPECT_EQ(LogLine(started, 1), "1970-01-01T00:00:00Z 1 run-started version=1.0 language=magyar: install");

  Event commit;
  commit.kind = EventKind::Commit;
  commit.list = "installation";
  commit.text = "refused";
  commit.details = {{"reason", "the commit would not give what the commands gave"}};
  EXPECT_EQ(JsonLine(commit),
            "{\"v\":1,\"time\":\"1970-01-01T00:00:00.000Z\",\"event\":\"commit\",\"list\":\"installation\","
            "\"result\":\"refused\",\"reason\":\"the commit would not give what the commands gave\"}");
}

// The outcome says what its status means and, when the run knows them,
// lists the entries it changed: as objects in JSON, and as lines below the
// event's in the log, every path kept on its line.
TEST(EventText, TheOutcomeListsTheEntriesItKnows) {
  Event outcome;
  outcome.kind = EventKind::Outcome;
  outcome.status = 0;
  outcome.text = "done";
  EXPECT_EQ(JsonLine(outcome),
            "{\"v\":1,\"time\":\"1970-01-01T00:00:00.000Z\",\"event\":\"outcome\",\"reason\":\"done\",\"status\":0}");
  EXPECT_EQ(LogLine(outcome, 1), "1970-01-01T00:00:00Z 1 outcome status 0: done");

  outcome.changesKnown = true;
  EXPECT_EQ(JsonLine(outcome), "{\"v\":1,\"time\":\"1970-01-01T00:00:00.000Z\",\"event\":\"outcome\","
                               "\"reason\":\"done\",\"status\":0,\"changes\":[]}");

  outcome.changes = {{"/usr/bin/dravik", "added", "file", 0100755, "root:root", {}},
                     {"/etc/a\nb", "changed", "file", 04755, "root:dip", {"mode 0755 -> 4755", "content"}}};
  EXPECT_EQ(JsonLine(outcome),
            "{\"v\":1,\"time\":\"1970-01-01T00:00:00.000Z\",\"event\":\"outcome\",\"reason\":\"done\",\"status\":0,"
            "\"changes\":[{\"path\":\"/usr/bin/dravik\",\"change\":\"added\",\"kind\":\"file\",\"mode\":\"0755\","
            "\"owner\":\"root:root\",\"differences\":[]},{\"path\":\"/etc/a\\u000ab\",\"change\":\"changed\","
            "\"kind\":\"file\",\"mode\":\"4755\",\"owner\":\"root:dip\",\"differences\":[\"mode 0755 -> 4755\","
            "\"content\"]}]}");
  EXPECT_EQ(LogLine(outcome, 1),
            "1970-01-01T00:00:00Z 1 outcome status 0 changes=2: done\n"
            "  added /usr/bin/dravik (file, 0755, root:root)\n"
            "  changed /etc/a\\x0ab (file, 4755, root:dip): mode 0755 -> 4755, content");
}

// What the run learns before and between its lists: each carries its fact
// under the name the report's schema gives it, and reads as one log line.
TEST(EventText, FactsOfTheRunCarryTheirNamesAndValues) {
  struct Case {
    EventKind kind;
    std::string text;
    std::vector<std::pair<std::string, std::string>> details;
    std::string json, log;
  };
  const std::string at = "{\"v\":1,\"time\":\"1970-01-01T00:00:00.000Z\",";
  const Case cases[] = {
      {EventKind::Prerequisite, "Gtk2::TrayIcon", {{"present", "no"}},
       at + "\"event\":\"prerequisite\",\"name\":\"Gtk2::TrayIcon\",\"present\":\"no\"}",
       "prerequisite present=no: Gtk2::TrayIcon"},
      {EventKind::PreviousInstallation, "", {{"found", "yes"}},
       at + "\"event\":\"previous-installation\",\"found\":\"yes\"}", "previous-installation found=yes"},
      {EventKind::Question, "set-user-id", {{"answer", "no"}},
       at + "\"event\":\"question\",\"question\":\"set-user-id\",\"answer\":\"no\"}",
       "question answer=no: set-user-id"},
      {EventKind::Interrupted, "", {{"signal", "SIGTERM"}},
       at + "\"event\":\"interrupted\",\"signal\":\"SIGTERM\"}", "interrupted signal=SIGTERM"},
  };
  for (const Case& c : cases) {
    Event event;
    event.kind = c.kind;
    event.text = c.text;
    event.details = c.details;
    EXPECT_EQ(JsonLine(event), c.json);
    EXPECT_EQ(LogLine(event, 7), "1970-01-01T00:00:00Z 7 " + c.log);
  }
}
