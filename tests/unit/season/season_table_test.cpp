// The loaded table: loading both files, refusing bad entries, look-ups, the
// web backend's behaviour and readers during reloads.
#include "season.h"
#include "season_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// Guards asLog, so calls to the hook from more than one thread do not interleave their appends.
std::mutex mtxLog;
// Each line is the level, a space, then the text. Tests look for the prefix "3 " to tell errors
// apart.
std::vector<std::string> asLog;

void CaptureLog(int nLevel, const char *pszText)
{
    std::lock_guard<std::mutex> lock(mtxLog);
    asLog.push_back(std::to_string(nLevel) + " " + pszText);
}

// Each test gets its own temporary directory, an empty log, the capturing hook and web mode off.
// TearDown puts the hook and mode back so one test's settings cannot leak into the next, then
// deletes the directory.
class SeasonTable : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        char acTemplate[] = "/tmp/season_test_XXXXXX";
        ASSERT_NE(mkdtemp(acTemplate), nullptr);
        dir = acTemplate;
        asLog.clear();
        SetSeasonLogHook(CaptureLog);
        SetSeasonWebMode(false);
    }
    void TearDown() override
    {
        SetSeasonLogHook(nullptr);
        SetSeasonWebMode(false);
        std::filesystem::remove_all(dir);
    }
    // Writes the bytes to a file of that name in the test directory and returns its path for
    // InitSeason.
    std::string Write(const char *pszName, const std::vector<uint8_t> &aby)
    {
        std::string sPath = (dir / pszName).string();
        std::ofstream(sPath, std::ios::binary).write((const char *)aby.data(), (std::streamsize)aby.size());
        return sPath;
    }
    // maker table: entries 0 (UTC), 1 (Europe), 79 (fixed -5); user table: 80 and 99
    void LoadStandard()
    {
        // Slots left default-constructed read back as unused; index 2 gives -1 below.
        std::vector<tFileEntry> aMaker(SEASON_MAKER_ENTRIES, tFileEntry{});
        aMaker[0] = Encode(FixedEntry(0, "UTC Etc/UTC"));
        aMaker[1] = Encode(EuropeEntry());
        aMaker[79] = Encode(FixedEntry(-300, "UTC-05:00 Etc/GMT+5"));
        // User slot 0 is global index 80 and slot 19 is index 99.
        std::vector<tFileEntry> aUser(SEASON_USER_ENTRIES, tFileEntry{});
        aUser[0] = Encode(FixedEntry(330, "IST Asia/Kolkata"));
        aUser[19] = Encode(FixedEntry(60, "last user slot"));
        // The first argument of TableFile becomes the header version, so 7 and 3 come back from
        // the two headers below.
        ASSERT_EQ(InitSeason(Write("krsn.tbl", TableFile(7, aMaker)).c_str(),
                             Write("usersn.tbl", TableFile(3, aUser)).c_str()),
                  1);
    }
};

TEST_F(SeasonTable, LoadsBothFilesIntoTheirIndices)
{
    LoadStandard();
    char acName[SEASON_NAME_SIZE];
    ASSERT_EQ(GetSeasonName(0, acName), 0);
    EXPECT_STREQ(acName, "UTC Etc/UTC");
    ASSERT_EQ(GetSeasonName(80, acName), 0);
    EXPECT_STREQ(acName, "IST Asia/Kolkata");
    ASSERT_EQ(GetSeasonName(99, acName), 0);
    EXPECT_STREQ(acName, "last user slot");
    // Index 2 is an unused slot inside range, while 100 and -1 fall outside both tables; all three
    // give -1.
    EXPECT_EQ(GetSeasonName(2, acName), -1);
    EXPECT_EQ(GetSeasonName(100, acName), -1);
    EXPECT_EQ(GetSeasonName(-1, acName), -1);

    long lOffset = 0;
    // 00:30 UTC on switch day is within the announced hour, so the result is 1 while the offset is
    // still 3600 s.
    EXPECT_EQ(GetSeasonOffset(1, Utc("2026-03-29 00:30"), &lOffset), 1);
    EXPECT_EQ(lOffset, 3600);
    EXPECT_EQ(GetSeasonOffset(79, Utc("2026-07-01 00:00"), &lOffset), 0);
    EXPECT_EQ(lOffset, -18000);
    // 330 minutes × 60 = 19800 s for the user entry at index 80.
    EXPECT_EQ(GetSeasonOffset(80, Utc("2026-07-01 00:00"), &lOffset), 0);
    EXPECT_EQ(lOffset, 19800);

    uint8_t abyHeader[SEASON_HEADER_SIZE];
    GetSeasonHeaderKIRO(abyHeader);
    EXPECT_EQ(GetSeasonHeaderVersion(abyHeader), 7);
    EXPECT_EQ(std::memcmp(abyHeader, "test table", 10), 0);
    GetSeasonHeaderUser(abyHeader);
    EXPECT_EQ(GetSeasonHeaderVersion(abyHeader), 3);
    EXPECT_TRUE(asLog.empty());
}

// Out-of-range indices return -1 without touching the offset. The empty slot 98 also returns -1
// but writes 0.
TEST_F(SeasonTable, IndexOutOfRangeLeavesTheOffsetEmptyEntryZeroesIt)
{
    LoadStandard();
    long lOffset = 4711;
    EXPECT_EQ(GetSeasonOffset(100, Utc("2026-07-01 00:00"), &lOffset), -1);
    EXPECT_EQ(lOffset, 4711);
    EXPECT_EQ(GetSeasonOffset(-5, Utc("2026-07-01 00:00"), &lOffset), -1);
    EXPECT_EQ(lOffset, 4711);
    EXPECT_EQ(GetSeasonOffset(98, Utc("2026-07-01 00:00"), &lOffset), -1);
    EXPECT_EQ(lOffset, 0);
}

// With web mode on, each call prints the index and the entry's type to stdout.
TEST_F(SeasonTable, WebModeTracesAndLeavesTheOffsetOfAnEmptyEntry)
{
    LoadStandard();
    SetSeasonWebMode(true);
    long lOffset = 4711;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetSeasonOffset(98, Utc("2026-07-01 00:00"), &lOffset), -1);
    EXPECT_EQ(GetSeasonOffset(1, Utc("2026-07-01 00:00"), &lOffset), 2);
    // stdout is flushed so output still buffered by printf reaches the capture before it is read.
    std::fflush(stdout);
    std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sOut, "GetSeasonOffset: 98\nGetSeasonOffset: SNTBLTYP_NONE\n"
                    "GetSeasonOffset: 1\nGetSeasonOffset: SNTBLTYP_SDATE\n");
    EXPECT_EQ(lOffset, 7200);
    // With web mode off again, the same empty slot writes 0 into the offset.
    SetSeasonWebMode(false);
    lOffset = 4711;
    EXPECT_EQ(GetSeasonOffset(98, Utc("2026-07-01 00:00"), &lOffset), -1);
    EXPECT_EQ(lOffset, 0);
}

// A 30-character name fills its field in the file with no terminator. GetSeasonName still returns
// it whole, and with an 8-byte buffer it returns the first 7 characters plus the terminator.
// GetSeasonEntry keeps only SEASON_ENTRY_NAME_LEN (26) characters. The bytes after them, up to
// SEASON_NAME_SIZE, are zeroed; filling the struct with 'x' first shows any byte left unwritten.
TEST_F(SeasonTable, LongNameWholeByNameCutInEntry)
{
    std::vector<tFileEntry> aMaker = {Encode(FixedEntry(0, "UTC"))};
    aMaker.push_back(Encode(FixedEntry(0, "America/Argentina/Buenos_Aires")));  // 30 characters
    // 30 name bytes without a terminator in the file
    ASSERT_EQ(aMaker[1][SNFILE_OFS_NAME + 29], 's');
    ASSERT_EQ(InitSeason(Write("m", TableFile(1, aMaker)).c_str(), Write("u", TableFile(1, {})).c_str()), 1);
    char acName[SEASON_NAME_SIZE];
    ASSERT_EQ(GetSeasonName(1, acName), 0);
    EXPECT_STREQ(acName, "America/Argentina/Buenos_Aires");
    char acSmall[8];
    ASSERT_EQ(GetSeasonName(1, acSmall, sizeof(acSmall)), 0);
    EXPECT_STREQ(acSmall, "America");
    tstSeasonEntry st;
    std::memset(&st, 'x', sizeof(st));
    ASSERT_EQ(GetSeasonEntry(1, &st), 0);
    EXPECT_EQ(std::string(st.acName, SEASON_ENTRY_NAME_LEN), "America/Argentina/Buenos_A");
    for (int n = SEASON_ENTRY_NAME_LEN; n < SEASON_NAME_SIZE; ++n)
        EXPECT_EQ(st.acName[n], '\0');
    EXPECT_EQ(st.byType, SNTBLTYP_NOSUMMER);
    EXPECT_EQ(GetSeasonEntry(2, &st), -1);
    EXPECT_EQ(GetSeasonEntry(100, &st), -1);
}

// Index 0 is built from the European entry but retyped as nosummer. It must come back with no
// summer delta and zero rule fields. Index 1 is a yearly rule with a stray byte written into the
// start-time field. It still reads its start and end in minutes (120, 180), showing that field is
// ignored for this type.
TEST_F(SeasonTable, StoresOnlyTheFieldsOfTheEntrysType)
{
    tstSeasonEntry stNoSummer = EuropeEntry("no summer");
    stNoSummer.byType = SNTBLTYP_NOSUMMER;
    tFileEntry abyRule = Encode(EuropeEntry());
    abyRule[SNFILE_OFS_START_TIME] = 0x55;  // start time is no field of a yearly rule
    ASSERT_EQ(InitSeason(Write("m", TableFile(1, {Encode(stNoSummer), abyRule})).c_str(),
                         Write("u", TableFile(1, {})).c_str()),
              1);
    tstSeasonEntry st;
    ASSERT_EQ(GetSeasonEntry(0, &st), 0);
    EXPECT_EQ(st.lStdOffset, 60);
    EXPECT_EQ(st.lSummerDelta, 0);
    EXPECT_EQ(st.byStartMonth, 0);
    EXPECT_EQ(st.lEnd, 0);
    ASSERT_EQ(GetSeasonEntry(1, &st), 0);
    EXPECT_EQ(st.lStart, 120);
    EXPECT_EQ(st.lEnd, 180);
    EXPECT_EQ(st.byEndMonth, 10);
    EXPECT_EQ(st.byEndWeek, -1);
}

// Rows of a type without a rule here keep their type and name: they are
// listed by name and entry, and refused only when an offset is asked for.
TEST_F(SeasonTable, UnknownTypesKeepTypeAndName)
{
    // Types 3, 4 and 255 have no rule here. Index 81 lands in user slot 1 through the subtraction
    // below.
    struct {
        int nIndex;
        uint8_t byType;
        const char *pszName;
    } const astCases[] = {
        {2, 3, "type three zone"},
        {5, 4, "type four zone"},
        {81, 255, "type 255 in the user table"},
    };
    std::vector<tFileEntry> aMaker(SEASON_MAKER_ENTRIES, tFileEntry{});
    std::vector<tFileEntry> aUser(SEASON_USER_ENTRIES, tFileEntry{});
    for (const auto &stCase : astCases) {
        tFileEntry aby = Encode(EuropeEntry(stCase.pszName));
        // The type byte is overwritten after encoding, so every other field still holds the
        // European rule.
        aby[SNFILE_OFS_TYPE] = stCase.byType;
        (stCase.nIndex < SEASON_MAKER_ENTRIES ? aMaker[stCase.nIndex] : aUser[stCase.nIndex - SEASON_MAKER_ENTRIES]) = aby;
    }
    ASSERT_EQ(InitSeason(Write("m", TableFile(1, aMaker)).c_str(), Write("u", TableFile(1, aUser)).c_str()), 1);
    // An unknown type is not refused at load time: nothing is logged.
    EXPECT_TRUE(asLog.empty()) << asLog.front();
    for (const auto &stCase : astCases) {
        char acName[SEASON_NAME_SIZE];
        ASSERT_EQ(GetSeasonName(stCase.nIndex, acName), 0) << stCase.pszName;
        EXPECT_STREQ(acName, stCase.pszName);
        tstSeasonEntry st;
        ASSERT_EQ(GetSeasonEntry(stCase.nIndex, &st), 0) << stCase.pszName;
        EXPECT_EQ(st.byType, stCase.byType);
        EXPECT_EQ(std::string(st.acName), std::string(stCase.pszName).substr(0, 26));
        // Only type and name: no rule fields, no offsets.
        EXPECT_EQ(st.lStdOffset, 0);
        EXPECT_EQ(st.lSummerDelta, 0);
        EXPECT_EQ(st.byStartMonth, 0);
        EXPECT_EQ(st.byEndMonth, 0);
        EXPECT_EQ(st.lStart, 0);
        EXPECT_EQ(st.lEnd, 0);
        long lOffset = 4711;
        // Only the offset query refuses such an entry: it returns -1 and writes 0.
        EXPECT_EQ(GetSeasonOffset(stCase.nIndex, Utc("2026-07-01 00:00"), &lOffset), -1) << stCase.pszName;
        EXPECT_EQ(lOffset, 0) << stCase.pszName;
    }
}

// A missing user file makes InitSeason return 0. The maker entries stay loaded while the user
// indices are empty. A missing maker file also returns 0 but leaves the whole table empty,
// including the user indices, even though that file exists.
TEST_F(SeasonTable, MissingFilesFailButKeepWhatLoaded)
{
    std::string sMaker = Write("m", TableFile(1, {Encode(FixedEntry(60, "one"))}));
    std::string sUser = Write("u", TableFile(1, {Encode(FixedEntry(120, "two"))}));
    char acName[SEASON_NAME_SIZE];
    ASSERT_EQ(InitSeason(sMaker.c_str(), sUser.c_str()), 1);

    EXPECT_EQ(InitSeason(sMaker.c_str(), (dir / "none").c_str()), 0);
    EXPECT_EQ(GetSeasonName(0, acName), 0);
    EXPECT_EQ(GetSeasonName(80, acName), -1);

    EXPECT_EQ(InitSeason((dir / "none").c_str(), sUser.c_str()), 0);
    EXPECT_EQ(GetSeasonName(0, acName), -1);  // the table was cleared
    EXPECT_EQ(GetSeasonName(80, acName), -1);
}

TEST_F(SeasonTable, ShortFilesLeaveTheRestEmpty)
{
    std::vector<uint8_t> abyMaker = TableFile(2, {Encode(FixedEntry(60, "one")), Encode(FixedEntry(120, "two"))});
    // Removing 10 bytes cuts the second slot short. Entry 0 still loads, and entry 1 is dropped
    // with one log line.
    abyMaker.resize(abyMaker.size() - 10);  // second entry cut short
    std::vector<uint8_t> abyHeaderOnly = TableFile(5, {});
    // 20 bytes is less than a whole header. The user header keeps the bytes read, so it begins
    // with "test table", its version reads 0, and no log line is written for it.
    abyHeaderOnly.resize(20);  // not even a whole header
    ASSERT_EQ(InitSeason(Write("m", abyMaker).c_str(), Write("u", abyHeaderOnly).c_str()), 1);
    char acName[SEASON_NAME_SIZE];
    EXPECT_EQ(GetSeasonName(0, acName), 0);
    EXPECT_EQ(GetSeasonName(1, acName), -1);
    uint8_t abyHeader[SEASON_HEADER_SIZE];
    GetSeasonHeaderUser(abyHeader);
    EXPECT_EQ(std::memcmp(abyHeader, "test table", 10), 0);
    EXPECT_EQ(GetSeasonHeaderVersion(abyHeader), 0);
    ASSERT_EQ(asLog.size(), 1u);
    EXPECT_NE(asLog[0].find("entry 1 cut short"), std::string::npos) << asLog[0];
}

// Each faulty entry sits at an even index 2n with a good entry after it at 2n+1. One bad entry
// must not stop the rest from loading. The label of each case names the value its bytes write into
// the field at nOffset.
TEST_F(SeasonTable, RefusesBadEntriesAndLoadsTheRest)
{
    struct tstBad {
        const char *pszWhat;
        int nOffset;
        std::vector<uint8_t> abyBytes;
        const char *pszReason;
    };
    const tstBad astBad[] = {
        {"month 0", SNFILE_OFS_START_MONTH, {0}, "month"},
        {"month 13", SNFILE_OFS_END_MONTH, {13}, "month"},
        {"month 255", SNFILE_OFS_START_MONTH, {255}, "month"},
        {"week 6", SNFILE_OFS_START_WEEK, {6}, "week"},
        {"week -128", SNFILE_OFS_END_WEEK, {0x80}, "week"},
        {"weekday 8", SNFILE_OFS_END_WEEKDAY, {8}, "weekday"},
        {"minutes 1441", SNFILE_OFS_START_MINUTES, {0xa1, 0x05}, "minutes"},
        {"minutes 65535", SNFILE_OFS_END_MINUTES, {0xff, 0xff}, "minutes"},
        {"offset 2^31-1", SNFILE_OFS_STD, {0xff, 0xff, 0xff, 0x7f}, "standard offset"},
        {"offset -1440", SNFILE_OFS_STD, {0x60, 0xfa, 0xff, 0xff}, "standard offset"},
        {"delta -2^31", SNFILE_OFS_DELTA, {0, 0, 0, 0x80}, "summer delta"},
        {"escape in name", SNFILE_OFS_NAME + 3, {0x1b}, "control character"},
    };
    std::vector<tFileEntry> aMaker;
    for (const auto &st : astBad) {
        tFileEntry aby = Encode(EuropeEntry(st.pszWhat));
        std::copy(st.abyBytes.begin(), st.abyBytes.end(), aby.begin() + st.nOffset);
        aMaker.push_back(aby);
        aMaker.push_back(Encode(EuropeEntry("good")));
    }
    ASSERT_EQ(InitSeason(Write("m", TableFile(1, aMaker)).c_str(), Write("u", TableFile(1, {})).c_str()), 1);
    // Exactly one log line is expected per refused entry, in table order. Each names the index,
    // the word refused and the faulty field, at level 3.
    ASSERT_EQ(asLog.size(), std::size(astBad));
    for (size_t n = 0; n < std::size(astBad); ++n) {
        const int nIndex = (int)(2 * n);
        char acName[SEASON_NAME_SIZE];
        long lOffset = 4711;
        EXPECT_EQ(GetSeasonName(nIndex, acName), -1) << astBad[n].pszWhat;
        EXPECT_EQ(GetSeasonOffset(nIndex, Utc("2026-07-01 00:00"), &lOffset), -1) << astBad[n].pszWhat;
        EXPECT_EQ(GetSeasonName(nIndex + 1, acName), 0) << astBad[n].pszWhat;
        EXPECT_NE(asLog[n].find("entry " + std::to_string(nIndex) + " refused"), std::string::npos) << asLog[n];
        EXPECT_NE(asLog[n].find(astBad[n].pszReason), std::string::npos) << asLog[n];
        EXPECT_EQ(asLog[n].rfind("3 ", 0), 0u) << "logged as an error: " << asLog[n];
    }
}

// FillSeasonEntry accepts indices 0 to 99 only. Here it fills slot 50, which LoadStandard left
// unused.
TEST_F(SeasonTable, FillSeasonEntryChecksIndexAndEntry)
{
    LoadStandard();
    tFileEntry aby = Encode(FixedEntry(120, "filled"));
    EXPECT_EQ(FillSeasonEntry(aby.data(), 100), -1);
    EXPECT_EQ(FillSeasonEntry(aby.data(), -1), -1);
    ASSERT_EQ(FillSeasonEntry(aby.data(), 50), 0);
    char acName[SEASON_NAME_SIZE];
    ASSERT_EQ(GetSeasonName(50, acName), 0);
    EXPECT_STREQ(acName, "filled");
    // A bell character in the name makes the entry faulty. The call fails, slot 50 keeps "filled",
    // and one line is logged.
    aby[SNFILE_OFS_NAME] = 0x07;
    EXPECT_EQ(FillSeasonEntry(aby.data(), 50), -1);
    EXPECT_EQ(GetSeasonName(50, acName), 0);  // a refused entry leaves the slot as it was
    EXPECT_EQ(asLog.size(), 1u);
}

// Readers running while the table is reloaded never find an entry missing:
// a reload publishes the new table whole, never the cleared one.
TEST_F(SeasonTable, ReadersNeverSeeAHalfLoadedTable)
{
    // Two maker tables are written with every slot the same. Table A uses 60 minutes and name "A",
    // and table B uses 120 minutes and name "B".
    std::string asPath[2];
    for (int nTable = 0; nTable < 2; ++nTable) {
        std::vector<tFileEntry> a(SEASON_MAKER_ENTRIES);
        for (int i = 0; i < SEASON_MAKER_ENTRIES; ++i)
            a[i] = Encode(FixedEntry(nTable ? 120 : 60, nTable ? "B" : "A"));
        asPath[nTable] = Write(nTable ? "b" : "a", TableFile(1, a));
    }
    std::string sUser = Write("u", TableFile(1, {}));
    ASSERT_EQ(InitSeason(asPath[0].c_str(), sUser.c_str()), 1);
    // Shared by reference with the reader threads, so they are atomics.
    std::atomic<bool> bStop{false};
    std::atomic<int> nMissing{0}, nReads{0};
    std::vector<std::thread> aReaders;
    for (int n = 0; n < 2; ++n)
        aReaders.emplace_back([&] {
            while (!bStop) {
                long lOffset = 0;
                char acName[SEASON_NAME_SIZE];
                // A fixed entry returns 0. A read counts as missing unless the offset is 3600 or
                // 7200 s (60 or 120 minutes) and the name is "A" or "B".
                if (GetSeasonOffset(79, 0, &lOffset) != 0 || (lOffset != 3600 && lOffset != 7200) ||
                    GetSeasonName(40, acName) != 0 || (std::strcmp(acName, "A") != 0 && std::strcmp(acName, "B") != 0))
                    ++nMissing;
                ++nReads;
            }
        });
    // On a loaded machine the readers may start late: wait until they read,
    // then reload until they have read many times during the reloads.
    for (int n = 0; n < 10000 && nReads == 0; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reads before this point do not count, since no reload had started yet.
    const int nReadsBefore = nReads;
    // Reloads alternate between the two tables. It runs at least 200 times and keeps going until
    // the readers have made 1000 reads since the snapshot, up to 20000 reloads.
    for (int n = 0; n < 20000 && (n < 200 || nReads - nReadsBefore < 1000); ++n)
        ASSERT_EQ(InitSeason(asPath[n % 2].c_str(), sUser.c_str()), 1);
    // bStop must be set before join, or the reader loops would never end.
    bStop = true;
    for (auto &th : aReaders)
        th.join();
    EXPECT_EQ(nMissing, 0) << "a reader saw an empty entry during a reload";
    EXPECT_GE(nReads - nReadsBefore, 1000) << "the readers hardly ran during the reloads";
}

} // namespace
