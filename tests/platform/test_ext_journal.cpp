// Journals of the model extensions and the log sink that copies them into the host log.
#include <gtest/gtest.h>

#include <string>

#include "host/extension.h"
#include "platform/extensions/journal.h"
#include "tests/support/extensions.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

class JournalSink : public test::SessionTest {
 protected:
  HostJournal* open() { return test::openRunJournal(host.context()); }
  static void add(HostJournal* j, int32_t severity, const std::u16string& text) {
    ASSERT_EQ(j->addLine(severity, text.data(), static_cast<int64_t>(text.size())), 0);
  }
};

// The severity word is replaced by the level for notes, warnings and errors; plain lines and
// lines without a colon are printed whole; "%" is never read as a directive.
TEST_F(JournalSink, SeverityWordsBecomeLevels) {
  struct Case {
    int32_t severity;
    std::u16string line;
    std::string logged;
  } cases[] = {
      {3, u"WARNING: x", "WARNING: x"},
      {3, u"WARNING:y", "WARNING: y"},
      {2, u"NOTE: the fit converged", "NOTE: the fit converged"},
      {2, u"no colon here", "no colon here"},
      {4, u"ERROR: bad 100%s %d", "ERROR: bad 100%s %d"},
      {0, u"PLAIN: kept whole", "PLAIN: kept whole"},
      {1, u"TEXT: kept whole", "TEXT: kept whole"},
  };
  host.runAsStep([&] {
    for (const Case& c : cases) {
      HostJournal* j = open();
      ASSERT_NE(j, nullptr);
      add(j, c.severity, c.line);
      host.clearLog();
      ASSERT_EQ(engPrintToLog(nullptr, j, kLogSinkFlags), 0);
      std::string log = host.log();
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      if (c.severity == 3 && c.line == u"WARNING: x") {
        EXPECT_EQ(log.find("WARNING: WARNING"), std::string::npos) << log;
      }
      EXPECT_EQ(j->hasText(), 0);  // emptied by the print
      j->release();
    }
  });
}

// A line of 8,180 characters outside ASCII reaches the log whole in UTF-8; a longer one is
// printed in pieces of 8,180 characters.
TEST_F(JournalSink, LongWideLinesConvertWhole) {
  host.runAsStep([&] {
    HostJournal* j = open();
    std::u16string euro(LogTextSink::kPieceCharacters, u'\u20ac');
    add(j, 1, euro);
    host.clearLog();
    ASSERT_EQ(engPrintToLog(nullptr, j, kLogSinkFlags), 0);
    std::string expected = platform::utf16ToUtf8(euro.data(), euro.size());
    EXPECT_NE(host.log().find(expected), std::string::npos);

    add(j, 1, euro + u"\u00e9\u00e9");
    host.clearLog();
    ASSERT_EQ(engPrintToLog(nullptr, j, kLogSinkFlags), 0);
    std::string log = host.log();
    EXPECT_NE(log.find(expected), std::string::npos);
    EXPECT_NE(log.find("\xc3\xa9\xc3\xa9"), std::string::npos);
    EXPECT_EQ(log.find(expected + "\xc3\xa9"), std::string::npos);  // two lines, not one
    j->release();
  });
}

TEST_F(JournalSink, RawTextPiecesPageEjectAndEmptyJournal) {
  host.runAsStep([&] {
    std::string raw(2500, 'a');
    LogTextSink sink(nullptr, nullptr, kLogSinkFlags);
    host.clearLog();
    ASSERT_EQ(sink.writeRaw(raw.data(), static_cast<int64_t>(raw.size())), 0);
    std::string log = host.log();
    EXPECT_NE(log.find(std::string(999, 'a') + "\n" + std::string(999, 'a') + "\n" + std::string(502, 'a') + "\n"),
              std::string::npos) << log.size();

    HostJournal* j = open();
    add(j, 1, std::u16string(8, u'\x05'));
    host.clearLog();
    ASSERT_EQ(engPrintToLog(nullptr, j, kLogSinkFlags), 0);
    EXPECT_EQ(host.log().find('\x05'), std::string::npos);

    // A journal without text prints nothing.
    host.clearLog();
    EXPECT_EQ(engPrintToLog(nullptr, j, kLogSinkFlags), 0);
    EXPECT_EQ(host.log(), "");
    j->release();
  });
}

// A host that refuses journals says so with no journal; the count of messages ignores plain
// lines.
TEST_F(JournalSink, RefusedJournalsAndMessageCounts) {
  platform::refuseJournals(true);
  EXPECT_EQ(open(), nullptr);
  platform::refuseJournals(false);
  HostJournal* j = open();
  ASSERT_NE(j, nullptr);
  add(j, 1, u"plain");
  add(j, 2, u"NOTE: n");
  add(j, 4, u"ERROR: e");
  EXPECT_EQ(j->messageCount(), 2);
  j->release();
}

}  // namespace
}  // namespace qtx
