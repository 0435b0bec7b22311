// The table source: parsing, errors, compiling and the form dump prints.
#include "season.h"
#include "season_source.h"
#include "season_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

const char *const pszSource = R"(# comment
table maker
version 513
title Test table
0   nosummer  +0:00  -      -                  -                  UTC Etc/UTC
3   sdate     +1:00  +1:00  Mar/last/Sun/02:00 Oct/last/Sun/03:00 CET/CEST Europe/Berlin
4   sdate     -3:30  +0:30  Sep/1/Sat/24:00    4/-2/7/00:15       odd
5   ctime     -5:00  +1:00  2026-03-08T02:00   2026-11-01T02:00:30 fixed summer
79  nosummer  +14:00 -      -                  -                  America/Argentina/Buenos_Aires
)";

// Parses the sample source, compiles it, and checks the result. The file must be exactly one
// header plus one slot per maker index, used or not. The title comes back as the string at the
// very start of the header, and version 513 is read back from the header.
TEST(SeasonSource, CompilesToTheTableFormat)
{
    tstSeasonSource st;
    std::string sError;
    ASSERT_EQ(ParseSeasonSource(pszSource, &st, &sError), 0) << sError;
    std::vector<uint8_t> aby = BuildSeasonFile(st);
    ASSERT_EQ(aby.size(), (size_t)(SEASON_HEADER_SIZE + SEASON_MAKER_ENTRIES * SEASON_FILE_ENTRY_SIZE));
    EXPECT_EQ(std::string((const char *)aby.data()), "Test table");
    EXPECT_EQ(GetSeasonHeaderVersion(aby.data()), 513);

    // Decodes slot n, found at the header size plus n times the slot size; a null return means the
    // slot decoded without a fault.
    auto Entry = [&](int n) {
        tstSeasonEntry stEntry;
        EXPECT_EQ(DecodeSeasonFileEntry(aby.data() + SEASON_HEADER_SIZE + n * SEASON_FILE_ENTRY_SIZE, &stEntry), nullptr);
        return stEntry;
    };
    // Index 1 has no line in the source, so its slot compiles as an unused entry.
    EXPECT_EQ(Entry(1).byType, SNTBLTYP_NONE);
    tstSeasonEntry e = Entry(3);
    EXPECT_EQ(e.byType, SNTBLTYP_SDATE);
    // Offsets are kept in minutes, so +1:00 becomes 60.
    EXPECT_EQ(e.lStdOffset, 60);
    EXPECT_EQ(e.lSummerDelta, 60);
    EXPECT_EQ(e.byStartMonth, 3);
    EXPECT_EQ(e.byStartWeek, -1);
    EXPECT_EQ(e.byStartWeekday, 0);
    EXPECT_EQ(e.lStart, 120);
    EXPECT_EQ(e.lEnd, 180);
    EXPECT_STREQ(e.acName, "CET/CEST Europe/Berlin");
    e = Entry(4);
    // -3:30 becomes -(3·60+30) = -210. The numeric end rule 4/-2/7/00:15 is kept as written: week
    // -2, weekday 7 and 15 minutes.
    EXPECT_EQ(e.lStdOffset, -210);
    EXPECT_EQ(e.lSummerDelta, 30);
    EXPECT_EQ(e.byStartWeekday, 6);
    EXPECT_EQ(e.lStart, 1440);
    EXPECT_EQ(e.byEndMonth, 4);
    EXPECT_EQ(e.byEndWeek, -2);
    EXPECT_EQ(e.byEndWeekday, 7);
    EXPECT_EQ(e.lEnd, 15);
    e = Entry(5);
    EXPECT_EQ(e.byType, SNTBLTYP_CTIME);
    // A ctime moment is stored as seconds since SEASON_EPOCH_1993, and the 30 seconds of the end
    // time survive.
    EXPECT_EQ(e.lStart, Utc("2026-03-08 02:00") - SEASON_EPOCH_1993);
    EXPECT_EQ(e.lEnd, Utc("2026-11-01 02:00:30") - SEASON_EPOCH_1993);
    e = Entry(79);
    // +14:00 gives 14·60 = 840. The 30-character name comes back whole from the decoded slot.
    EXPECT_EQ(e.lStdOffset, 840);
    EXPECT_STREQ(e.acName, "America/Argentina/Buenos_Aires");
}

// Round trip: each used entry is printed with FormatSeasonEntry after its index, and the text is
// parsed again. The compiled bytes must then match exactly. Unused entries are left out of the
// dump because an index with no line already compiles as unused.
TEST(SeasonSource, DumpNotationReadsBackToTheSameEntries)
{
    tstSeasonSource st, stBack;
    std::string sError;
    ASSERT_EQ(ParseSeasonSource(pszSource, &st, &sError), 0) << sError;
    std::string sDump = "table maker\nversion 513\ntitle Test table\n";
    for (size_t n = 0; n < st.astEntry.size(); ++n)
        if (st.astEntry[n].byType != SNTBLTYP_NONE)
            sDump += std::to_string(n) + " " + FormatSeasonEntry(st.astEntry[n]) + "\n";
    ASSERT_EQ(ParseSeasonSource(sDump, &stBack, &sError), 0) << sError << "\n" << sDump;
    EXPECT_EQ(BuildSeasonFile(stBack), BuildSeasonFile(st)) << sDump;
}

// A user table holds indices 80 to 99 in slots 0 to 19, and its file is one header plus one slot
// per user index.
TEST(SeasonSource, UserTableFillsIndices80To99)
{
    tstSeasonSource st;
    std::string sError;
    ASSERT_EQ(ParseSeasonSource("table user\n80 nosummer +1:00 - - - first\n99 nosummer +2:00 - - - last\n", &st,
                                &sError),
              0)
        << sError;
    std::vector<uint8_t> aby = BuildSeasonFile(st);
    ASSERT_EQ(aby.size(), (size_t)(SEASON_HEADER_SIZE + SEASON_USER_ENTRIES * SEASON_FILE_ENTRY_SIZE));
    // mkdtemp fills in the XXXXXX of the template in place, so acDir then names the created
    // directory.
    char acDir[] = "/tmp/season_src_XXXXXX";
    ASSERT_NE(mkdtemp(acDir), nullptr);
    std::string sUser = std::string(acDir) + "/u", sMaker = std::string(acDir) + "/m";
    std::ofstream(sUser, std::ios::binary).write((const char *)aby.data(), (std::streamsize)aby.size());
    // The maker file is given only the header bytes, so it holds no entries, yet InitSeason still
    // loads and reports success.
    std::ofstream(sMaker, std::ios::binary).write((const char *)aby.data(), SEASON_HEADER_SIZE);
    EXPECT_EQ(InitSeason(sMaker.c_str(), sUser.c_str()), 1);
    char acName[SEASON_NAME_SIZE];
    ASSERT_EQ(GetSeasonName(80, acName), 0);
    EXPECT_STREQ(acName, "first");
    ASSERT_EQ(GetSeasonName(99, acName), 0);
    EXPECT_STREQ(acName, "last");
    std::remove(sUser.c_str());
    std::remove(sMaker.c_str());
    rmdir(acDir);
}

// Every faulty source must give -1, and the error must begin with the listed text. Messages may
// carry more after it. Line numbers count from 1, and directives must come before any zone line. A
// name of 30 characters is accepted (index 79 above), while one of 31 is refused. A standard
// offset needs a sign and must stay below 24:00, and a rule time may not pass 24:00.
TEST(SeasonSource, ReportsTheLineAndTheFault)
{
    const struct {
        const char *pszText;
        const char *pszError;
    } astCases[] = {
        {"", "no table directive"},
        {"0 nosummer +1:00 - - - x\n", "line 1: zone before the table directive"},
        {"table other\n", "line 1: table is maker or user"},
        {"table maker\ntable user\n", "line 2: second table directive"},
        {"table maker\nversion 65536\n", "line 2: version"},
        {"table maker\ntitle a title of more than 24 chars\n", "line 2: title longer"},
        {"table maker\nfoo bar\n", "line 2: unknown directive or bad index"},
        {"table maker\n80 nosummer +1:00 - - - x\n", "line 2: index outside this table"},
        {"table user\n79 nosummer +1:00 - - - x\n", "line 2: index outside this table"},
        {"table maker\n1 nosummer +1:00 - - - x\n1 nosummer +1:00 - - - y\n", "line 3: index used twice"},
        {"table maker\n1 nosummer +1:00 -\n", "line 2: too few fields"},
        {"table maker\n1 weird +1:00 - - - x\n", "line 2: type"},
        {"table maker\n1 nosummer 1:00 - - - x\n", "line 2: bad standard offset"},
        {"table maker\n1 nosummer +24:00 - - - x\n", "line 2: bad standard offset"},
        {"table maker\n1 nosummer +1:00 +1:00 - - x\n", "line 2: nosummer takes -"},
        {"table maker\n1 sdate +1:00 +1:00 Mar/last/Sun Oct/last/Sun/03:00 x\n", "line 2: bad start rule"},
        {"table maker\n1 sdate +1:00 +1:00 Mar/last/Sun/02:00 Foo/last/Sun/03:00 x\n", "line 2: bad end rule"},
        {"table maker\n1 sdate +1:00 +1:00 Mar/6/Sun/02:00 Oct/last/Sun/03:00 x\n", "line 2: bad start rule"},
        {"table maker\n1 sdate +1:00 +1:00 Mar/last/Sun/24:01 Oct/last/Sun/03:00 x\n", "line 2: bad start rule"},
        {"table maker\n1 sdate +1:00 +1:00 Mar/last/8/02:00 Oct/last/Sun/03:00 x\n", "line 2: bad start rule"},
        {"table maker\n1 ctime +1:00 +1:00 2026-04-31T02:00 2026-10-25T03:00 x\n", "line 2: bad start time"},
        {"table maker\n1 ctime +1:00 +1:00 2026-03-29T02:00 1992-10-25T03:00 x\n", "line 2: bad end time"},
        {"table maker\n1 nosummer +1:00 - - - a name of thirty-one characters\n", "line 2: name longer"},
        {"table maker\n1 nosummer +1:00 - - - bell\a\n", "line 2: control character"},
    };
    for (const auto &stCase : astCases) {
        tstSeasonSource st;
        std::string sError;
        EXPECT_EQ(ParseSeasonSource(stCase.pszText, &st, &sError), -1) << stCase.pszText;
        // rfind with position 0 only matches at the start, so this is a prefix test.
        EXPECT_EQ(sError.rfind(stCase.pszError, 0), 0u) << stCase.pszText << " -> " << sError;
    }
}

// The tables the build installs load whole: no refused entry, entry 0 in use.
TEST(SeasonSource, BuiltTablesLoadCleanly)
{
    // The hook takes a lambda with no captures, since only such a lambda converts to a plain
    // function pointer. The log therefore has to be a static the lambda can reach.
    static std::vector<std::string> asLog;
    SetSeasonLogHook([](int, const char *psz) { asLog.push_back(psz); });
    // ZEB_SEASON_TABLE_DIR is supplied by the build and names where the installed tables are.
    const std::string sDir = ZEB_SEASON_TABLE_DIR;
    EXPECT_EQ(InitSeason((sDir + "/krsn.tbl").c_str(), (sDir + "/usersn.tbl").c_str()), 1);
    // The hook is removed before the checks so later tests do not write into this log.
    SetSeasonLogHook(nullptr);
    // gtest builds the failure message only when the check fails, so front() runs only on a
    // non-empty log.
    EXPECT_TRUE(asLog.empty()) << asLog.front();
    tstSeasonEntry st;
    EXPECT_EQ(GetSeasonEntry(0, &st), 0);
    uint8_t abyHeader[SEASON_HEADER_SIZE];
    GetSeasonHeaderKIRO(abyHeader);
    EXPECT_GT(GetSeasonHeaderVersion(abyHeader), 0);
}

} // namespace
