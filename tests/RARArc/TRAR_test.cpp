// TRAR's flows against the scripted library: the order of library calls and
// events, running totals, Stop, the file filter, passwords and error codes.
#include "RARArc/TRAR.h"
#include "tests/RARArc/FakeRarLibrary.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <tuple>

namespace {

using Log = std::vector<std::string>;

// Joins expected logs from parts, such as `opened` and the lines that follow it. The first log is
// taken by value, so the shared constant is not changed.
Log operator+(Log first, const Log& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string nameOf(const RARHeaderData& header)
{
    return std::string(header.FileName, strnlen(header.FileName, sizeof header.FileName));
}

// By default the file has no data and unpacks with code 0, so a test states only what differs.
FakeFile file(std::string name, std::vector<std::string> blocks = {}, int extractCode = 0)
{
    FakeFile result;
    result.name = std::move(name);
    result.blocks = std::move(blocks);
    result.extractCode = extractCode;
    return result;
}

// The flag and the password work separately: the flag makes TRAR ask, the password makes the
// library refuse. With an empty password the file is asked about but unpacks whatever the answer.
FakeFile encrypted(std::string name, std::string password = {}, int wrongCode = ERAR_BAD_PASSWORD)
{
    FakeFile result = file(std::move(name));
    result.flags = RHDF_ENCRYPTED;
    result.password = std::move(password);
    result.wrongCode = wrongCode;
    return result;
}

// The calls every run with all events assigned starts with.
const Log opened = {"open in.rar", "setChangeVolProc", "setProcessDataProc"};

class ExtractTest : public ::testing::Test {
protected:
    ExtractTest()
    {
        rar_.setArchiveName("in.rar");
        rar_.setTargetDir("out");
        logEvents();
    }

    // Every event writes a line to the log that the library writes to.
    void logEvents()
    {
        rar_.setOnComment([this](QObject* Sender, TComment Comment) {
            EXPECT_EQ(Sender, &rar_);
            log_.push_back("comment " + std::to_string(Comment.Length) + " " + Comment.Buffer);
        });
        rar_.setOnVolumeChange([this](QObject* Sender, char* ArcName, int32_t Mode) {
            EXPECT_EQ(Sender, &rar_);
            log_.push_back("volume " + std::string(ArcName) + " " + std::to_string(Mode));
            // Writes into the library's own buffer, the way a user's choice of another volume
            // travels back. The fake provides 260 bytes, and volumeNamesAfterAnswer shows what
            // arrived.
            if (Mode == RAR_VOL_ASK)
                std::strcpy(ArcName, "asked.rar");
            return volumeAnswer_;
        });
        rar_.setOnProcessData([this](QObject* Sender, unsigned char* Addr, int32_t BlockSize, int32_t Position) {
            EXPECT_EQ(Sender, &rar_);
            log_.push_back("data " + std::string(reinterpret_cast<char*>(Addr), size_t(BlockSize)) + " "
                + std::to_string(BlockSize) + " " + std::to_string(Position));
            return dataAnswer_;
        });
        rar_.setOnExtracting([this](QObject* Sender, RARHeaderData eFile) {
            EXPECT_EQ(Sender, &rar_);
            log_.push_back("extracting " + nameOf(eFile));
        });
        rar_.setOnExtract([this](QObject* Sender, RARHeaderData eFile, bool Result) {
            EXPECT_EQ(Sender, &rar_);
            log_.push_back("extracted " + nameOf(eFile) + (Result ? " true" : " false"));
            // Stop is set after the file is finished, so it can take effect at the next header at
            // the earliest.
            if (stopAfter_ == nameOf(eFile))
                rar_.setStop(true);
        });
        rar_.setOnError([this](QObject* Sender, int32_t Error) {
            EXPECT_EQ(Sender, &rar_);
            log_.push_back("error " + std::to_string(Error));
        });
        rar_.setOnReqPassword([this](QObject* Sender, RARHeaderData eFile, QByteArray& Password) {
            EXPECT_EQ(Sender, &rar_);
            // A non-zero PasswordRejected marks a repeated request and gives the code with which
            // the last password was refused. The log line carries it, so first and repeated
            // requests can be told apart.
            const std::string rejected
                = rar_.PasswordRejected() != 0 ? " (rejected " + std::to_string(rar_.PasswordRejected()) + ")" : "";
            log_.push_back("password for " + nameOf(eFile) + " was '" + Password.toStdString() + "'" + rejected);
            // With no answers left, Password keeps the text it came with. An earlier password
            // offered again is thereby accepted, and an empty one stays empty.
            if (!passwords_.empty()) {
                Password = passwords_.front();
                passwords_.pop_front();
            }
        });
    }

    // The order of these three matters: library_ keeps a reference to log_, and rar_ is built on
    // library_, so each must exist before the next and outlive it.
    Log log_;
    FakeRarLibrary library_{log_};
    TRAR rar_{nullptr, library_};
    int32_t volumeAnswer_ = 1;
    int32_t dataAnswer_ = 1;
    std::string stopAfter_;            // OnExtract of this file sets Stop
    std::deque<QByteArray> passwords_; // given by OnReqPassword, one per request
};

// The comment's length counts its closing NUL, so "hello" gives 6. Positions run 2, then 2 + 3 = 5
// within a.txt and start again at 1 for b.txt, which is why Total ends at 1. The comment is raised
// before the callbacks are registered, and CurrentRAR still names the component after the call.
TEST_F(ExtractTest, unpacks_every_file_in_order_with_comment_and_running_totals)
{
    library_.archive.comment = "hello";
    library_.archive.commentState = 1;
    library_.archive.files = {file("a.txt", {"ab", "cde"}), file("b.txt", {"f"})};

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_,
        (Log{"open in.rar", "comment 6 hello", "setChangeVolProc", "setProcessDataProc", "readHeader a.txt",
            "extracting a.txt", "extract a.txt to out", "data ab 2 2", "data cde 3 5", "extracted a.txt true",
            "readHeader b.txt", "extracting b.txt", "extract b.txt to out", "data f 1 1", "extracted b.txt true",
            "readHeader 10", "close"}));
    EXPECT_EQ(rar_.Total(), 1);
    EXPECT_EQ(CurrentRAR, &rar_);
}

// Another component is made current first. That it stays current shows that the name is checked
// before Extract takes over CurrentRAR, and the log shows that no open was tried.
TEST_F(ExtractTest, empty_archive_name_reports_bad_archive_without_touching_the_library)
{
    TRAR other(nullptr, library_);
    CurrentRAR = &other;
    rar_.setArchiveName("");

    EXPECT_FALSE(rar_.Extract());

    EXPECT_EQ(log_, (Log{"error 13"}));
    EXPECT_EQ(CurrentRAR, &other);
}

struct OpenFailure {
    unsigned openResult;
    bool handleOnFailure;
    Log expected;
};

// Each row pairs an open code with whether a handle came along; the expected log tells whether a
// close must follow.
class OpenFailureTest : public ExtractTest, public ::testing::WithParamInterface<OpenFailure> { };

// The script also holds a complete comment and a file, so any step taken past the failed open
// would add lines to the log. When a handle was returned, it is closed before the error event is
// raised.
TEST_P(OpenFailureTest, reports_the_code_and_closes_only_a_returned_handle)
{
    library_.archive.openResult = GetParam().openResult;
    library_.archive.handleOnFailure = GetParam().handleOnFailure;
    library_.archive.comment = "never shown";
    library_.archive.commentState = 1;
    library_.archive.files = {file("a.txt", {"x"})};

    EXPECT_FALSE(rar_.Extract());

    EXPECT_EQ(log_, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenFailureTest,
    ::testing::Values(OpenFailure{ERAR_EOPEN, false, {"open in.rar", "error 15"}},
        OpenFailure{ERAR_BAD_ARCHIVE, true, {"open in.rar", "close", "error 13"}}),
    [](const auto& info) {
        return "Code" + std::to_string(info.param.openResult)
            + (info.param.handleOnFailure ? "WithHandle" : "WithoutHandle");
    });

class IncompleteCommentTest : public ExtractTest, public ::testing::WithParamInterface<unsigned> { };

// Only state 1 stands for a complete comment. With 0 or ERAR_SMALL_BUF the buffer does hold text,
// yet no event is raised; the extraction goes on and still succeeds.
TEST_P(IncompleteCommentTest, raises_no_comment_event)
{
    library_.archive.comment = "cut short";
    library_.archive.commentState = GetParam();

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_, (opened + Log{"readHeader 10", "close"}));
}

INSTANTIATE_TEST_SUITE_P(States, IncompleteCommentTest, ::testing::Values(0u, unsigned(ERAR_SMALL_BUF)));

// Which library callbacks are registered is settled right after the open. A data handler assigned
// later gets nothing for this archive, although a.txt has a block. The scripted volume change is
// there so that a wrongly registered volume callback would leave an answer behind.
TEST_F(ExtractTest, registers_callbacks_only_for_events_assigned_at_the_start)
{
    rar_.setOnProcessData(nullptr);
    rar_.setOnVolumeChange(nullptr);
    library_.archive.files = {file("a.txt", {"x"})};
    library_.archive.files[0].volumeChanges = {{"in.r00", RAR_VOL_NOTIFY}};
    // Too late for this extraction: the data callback was not registered.
    rar_.setOnExtracting([this](QObject*, RARHeaderData) {
        rar_.setOnProcessData([this](QObject*, unsigned char*, int32_t, int32_t) {
            log_.push_back("data");
            return 1;
        });
    });

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_,
        (Log{"open in.rar", "readHeader a.txt", "extract a.txt to out", "extracted a.txt true", "readHeader 10",
            "close"}));
    EXPECT_TRUE(library_.volumeAnswers.empty());
}

// The answers 0 and -1 must reach the library unchanged. The fake only records them, so the file
// still succeeds and both volumes and both blocks are seen. Mode 0 asks for a name and gets
// "asked.rar" in the buffer; mode 1 only notifies, and "in.r00" stays.
TEST_F(ExtractTest, callbacks_hand_the_handlers_answers_and_the_volume_buffer_back_to_the_library)
{
    volumeAnswer_ = 0;
    dataAnswer_ = -1;
    library_.archive.files = {file("a.txt", {"x", "y"})};
    library_.archive.files[0].volumeChanges = {{"in.r00", RAR_VOL_NOTIFY}, {"in.r01", RAR_VOL_ASK}};

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_,
        (opened
            + Log{"readHeader a.txt", "extracting a.txt", "extract a.txt to out", "volume in.r00 1", "volume in.r01 0",
                "data x 1 1", "data y 1 2", "extracted a.txt true", "readHeader 10", "close"}));
    EXPECT_EQ(library_.volumeAnswers, (std::vector<int>{0, 0}));
    EXPECT_EQ(library_.volumeNamesAfterAnswer, (std::vector<std::string>{"in.r00", "asked.rar"}));
    EXPECT_EQ(library_.dataAnswers, (std::vector<int>{-1, -1}));
}

// Unlike the two library callbacks, OnError is looked up at the moment it is raised, so a handler
// assigned while the file is starting still receives code 16. The replaced OnExtracting writes no
// line, hence its absence from the log.
TEST_F(ExtractTest, event_assigned_during_the_call_is_raised)
{
    rar_.setOnError(nullptr);
    library_.archive.files = {file("a.txt", {}, ERAR_ECREATE)};
    rar_.setOnExtracting([this](QObject*, RARHeaderData) {
        rar_.setOnError([this](QObject*, int32_t Error) { log_.push_back("late error " + std::to_string(Error)); });
    });

    EXPECT_FALSE(rar_.Extract());

    EXPECT_EQ(log_,
        (opened
            + Log{"readHeader a.txt", "extract a.txt to out", "extracted a.txt false", "late error 16", "readHeader 10",
                "close"}));
}

// Not a library failure, so no code: the exception leaves Extract, and the
// archive is not left open behind it.
TEST_F(ExtractTest, handler_exception_leaves_extract_with_the_archive_closed)
{
    library_.archive.files = {file("a.txt"), file("b.txt")};
    rar_.setOnExtracting([](QObject*, RARHeaderData) { throw std::runtime_error("handler failed"); });

    EXPECT_THROW(rar_.Extract(), std::runtime_error);

    // The throw comes between the header and the unpacking, so there is no "extract" line and
    // b.txt is not reached. The close must be there all the same.
    EXPECT_EQ(log_, (opened + Log{"readHeader a.txt", "close"}));
}

// One row: whether Stop is set before the call or by the file named in stopAfter, the log after
// the opening calls, the result, and the state Stop is left in.
struct StopCase {
    const char* name;
    bool setWhileIdle;
    std::string stopAfter;
    std::vector<FakeFile> files;
    Log expectedAfterOpen;
    bool expectedResult;
    bool expectedStopAfterCall;
};

class StopTest : public ExtractTest, public ::testing::WithParamInterface<StopCase> { };

// Stop is looked at after a header was read and before that file is touched. The log therefore
// ends with a "readHeader" line for a file that is neither unpacked nor skipped, followed by the
// close. Stopping is no failure in itself: the result depends on the files handled before.
TEST_P(StopTest, ends_at_the_next_header)
{
    const StopCase& row = GetParam();
    library_.archive.files = row.files;
    stopAfter_ = row.stopAfter;
    rar_.setStop(row.setWhileIdle);

    EXPECT_EQ(rar_.Extract(), row.expectedResult);

    EXPECT_EQ(log_, opened + row.expectedAfterOpen);
    EXPECT_EQ(rar_.Stop(), row.expectedStopAfterCall);
}

// Stop is cleared when it takes effect. In the last row the end code 10 comes first and ends the
// call, so nothing consumes the flag and it stays set. In the third row a.txt failed before the
// stop, and the result stays false.
INSTANTIATE_TEST_SUITE_P(Cases, StopTest,
    ::testing::Values(
        StopCase{"SetWhileIdle", true, "", {file("a.txt"), file("b.txt")}, {"readHeader a.txt", "close"}, true, false},
        StopCase{"SetByFirstFileOfTwo", false, "a.txt", {file("a.txt"), file("b.txt")},
            {"readHeader a.txt", "extracting a.txt", "extract a.txt to out", "extracted a.txt true", "readHeader b.txt",
                "close"},
            true, false},
        StopCase{"SetByFailedFirstFileKeepsTheResult", false, "a.txt", {file("a.txt", {}, ERAR_ECREATE), file("b.txt")},
            {"readHeader a.txt", "extracting a.txt", "extract a.txt to out", "extracted a.txt false", "error 16",
                "readHeader b.txt", "close"},
            false, false},
        StopCase{"SetByOnlyFileStaysSet", false, "a.txt", {file("a.txt")},
            {"readHeader a.txt", "extracting a.txt", "extract a.txt to out", "extracted a.txt true", "readHeader 10",
                "close"},
            true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag left over from the first call ends the second one at its first header. The comment
// still appears because it is raised at the open, before any header is read; its length is 4 + 1 =
// 5. Afterwards the flag is consumed.
TEST_F(ExtractTest, stop_left_set_by_the_last_file_stops_the_next_call_after_its_comment)
{
    library_.archive.comment = "note";
    library_.archive.commentState = 1;
    library_.archive.files = {file("a.txt")};
    stopAfter_ = "a.txt";
    ASSERT_TRUE(rar_.Extract());
    log_.clear();
    stopAfter_.clear();

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_,
        (Log{"open in.rar", "comment 5 note", "setChangeVolProc", "setProcessDataProc", "readHeader a.txt", "close"}));
    EXPECT_FALSE(rar_.Stop());
}

// "readme.txt" selects "README.TXT" but not "docs/readme.txt", since folders are part of the
// compared name. The other files still go through processFile as skips, because the library has to
// move past them, but they raise no events.
TEST_F(ExtractTest, filter_matches_whole_names_ignoring_case_and_skips_the_rest_silently)
{
    rar_.FilesToExtract()->Add("readme.txt");
    library_.archive.files = {file("README.TXT", {"x"}), file("docs/readme.txt", {"yy"}), file("other.txt")};

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_,
        (opened
            + Log{"readHeader README.TXT", "extracting README.TXT", "extract README.TXT to out", "data x 1 1",
                "extracted README.TXT true", "readHeader docs/readme.txt", "skip docs/readme.txt to out",
                "readHeader other.txt", "skip other.txt to out", "readHeader 10", "close"}));
    EXPECT_EQ(rar_.Total(), 1) << "a skipped file leaves the count alone";
}

// A data error while unpacking costs one file, but the same code from a skip ends the call: b.txt,
// the only file wanted, is not reached. The skipped file raises no "extracted" event, just the
// code.
TEST_F(ExtractTest, failed_skip_ends_the_call)
{
    rar_.FilesToExtract()->Add("b.txt");
    library_.archive.files = {file("a.txt"), file("b.txt")};
    library_.archive.files[0].skipCode = ERAR_BAD_DATA;

    EXPECT_FALSE(rar_.Extract());

    EXPECT_EQ(log_, (opened + Log{"readHeader a.txt", "skip a.txt to out", "error 12", "close"}));
}

TEST_F(ExtractTest, password_is_asked_per_encrypted_file_and_carried_within_one_call_only)
{
    library_.archive.files = {encrypted("e1"), file("plain"), encrypted("e2"), encrypted("e3")};
    // Three answers for three encrypted files: an empty one sets no password, "pw1" is set and
    // offered again for e3, and the last is cut at its NUL, so 7 bytes become "pw".
    passwords_ = {"", "pw1", QByteArray("pw\0junk", 7)};

    EXPECT_TRUE(rar_.Extract());
    EXPECT_TRUE(rar_.Extract());

    const Log expectedCall = {"readHeader e1", "extracting e1", "password for e1 was ''", "extract e1 to out",
        "extracted e1 true", "readHeader plain", "extracting plain", "extract plain to out", "extracted plain true",
        "readHeader e2", "extracting e2", "password for e2 was ''", "setPassword pw1", "extract e2 to out",
        "extracted e2 true", "readHeader e3", "extracting e3", "password for e3 was 'pw1'"};
    // In the second call the first request shows '' again, not 'pw', so nothing was carried over.
    // The answers are used up by then, the handler leaves each request empty, and no setPassword
    // appears.
    EXPECT_EQ(log_,
        (opened + expectedCall
            + Log{"setPassword pw", "extract e3 to out", "extracted e3 true", "readHeader 10", "close"} + opened
            + Log{"readHeader e1", "extracting e1", "password for e1 was ''", "extract e1 to out", "extracted e1 true",
                "readHeader plain", "extracting plain", "extract plain to out", "extracted plain true", "readHeader e2",
                "extracting e2", "password for e2 was ''", "extract e2 to out", "extracted e2 true", "readHeader e3",
                "extracting e3", "password for e3 was ''", "extract e3 to out", "extracted e3 true", "readHeader 10",
                "close"}));
}

// The script names no password, so code 22 comes from extractCode. With nobody to ask, the missing
// password ends the call: the close follows the error directly, without another readHeader.
TEST_F(ExtractTest, encrypted_file_without_password_handler_goes_to_the_library_as_it_is)
{
    rar_.setOnReqPassword(nullptr);
    library_.archive.files = {encrypted("e1")};
    library_.archive.files[0].extractCode = ERAR_MISSING_PASSWORD;

    EXPECT_FALSE(rar_.Extract());

    EXPECT_EQ(log_,
        (opened
            + Log{"readHeader e1", "extracting e1", "extract e1 to out", "extracted e1 false", "error 22", "close"}));
    EXPECT_EQ(library_.extendedOpens, 0) << "without a password handler the plain open is used";
}

// The request at the open has an empty file name, because no header has been read yet. The
// accepted text is then offered for e1; the handler has no further answer, leaves 'hp' as it is,
// and it is set for the file.
TEST_F(ExtractTest, encrypted_headers_ask_for_the_password_at_the_open_and_it_serves_the_files)
{
    library_.archive.headerPassword = "hp";
    library_.archive.files = {encrypted("e1", "hp")};
    passwords_ = {"hp"};

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_,
        (Log{"open in.rar", "password for  was ''", "headers password hp", "setChangeVolProc", "setProcessDataProc",
            "readHeader e1", "extracting e1", "password for e1 was 'hp'", "setPassword hp", "extract e1 to out",
            "extracted e1 true", "readHeader 10", "close"}));
}

// Each attempt is a fresh open, since the header password is asked for within it. No close stands
// between the attempts because the refused open returned no handle. The repeated request brings
// the refused text and code 24 along.
TEST_F(ExtractTest, a_refused_headers_password_is_asked_for_again_until_one_is_accepted_or_none_is_given)
{
    library_.archive.headerPassword = "hp";
    library_.archive.files = {file("a.txt")};
    passwords_ = {"bad", "hp"};
    EXPECT_TRUE(rar_.Extract());
    const Log wrongThenRight = {"open in.rar", "password for  was ''", "headers password bad", "open in.rar",
        "password for  was 'bad' (rejected 24)", "headers password hp", "setChangeVolProc", "setProcessDataProc"};
    EXPECT_EQ(log_,
        (wrongThenRight
            + Log{"readHeader a.txt", "extracting a.txt", "extract a.txt to out", "extracted a.txt true",
                "readHeader 10", "close"}));

    log_.clear();
    // The empty answer ends the attempts. The code reported is then 22, from the last open that
    // got no password, and not the 24 of the refusal before it.
    passwords_ = {"bad", ""};
    EXPECT_FALSE(rar_.Extract());
    EXPECT_EQ(log_,
        (Log{"open in.rar", "password for  was ''", "headers password bad", "open in.rar",
            "password for  was 'bad' (rejected 24)", "error 22"}));
}

// A refused file password is asked for again; the archive is opened anew and
// the files before it are skipped, not unpacked twice.
class RefusedFilePasswordTest : public ExtractTest, public ::testing::WithParamInterface<int> { };

// The new password is asked for before the close. The second pass registers the callbacks again,
// since an open drops them, and skips "plain", which was already unpacked. e1 gets no second
// "extracting" event: to the handlers the two attempts are one file, which ends with a single
// "extracted e1 true".
TEST_P(RefusedFilePasswordTest, is_asked_again_and_the_file_alone_is_tried_again)
{
    const int refusal = GetParam();
    library_.archive.files = {file("plain"), encrypted("e1", "right", refusal), file("after")};
    passwords_ = {"wrong", "right"};

    EXPECT_TRUE(rar_.Extract());

    const std::string rejected = "password for e1 was 'wrong' (rejected " + std::to_string(refusal) + ")";
    EXPECT_EQ(log_,
        (opened
            + Log{"readHeader plain", "extracting plain", "extract plain to out", "extracted plain true",
                "readHeader e1", "extracting e1", "password for e1 was ''", "setPassword wrong", "extract e1 to out",
                rejected, "close"}
            + opened
            + Log{"readHeader plain", "skip plain to out", "readHeader e1", "setPassword right", "extract e1 to out",
                "extracted e1 true", "readHeader after", "extracting after", "extract after to out",
                "extracted after true", "readHeader 10", "close"}));
}

// For a file that needs a password, ERAR_BAD_DATA counts as a refusal just as ERAR_BAD_PASSWORD
// does, so both codes must lead to a new request.
INSTANTIATE_TEST_SUITE_P(Codes, RefusedFilePasswordTest, ::testing::Values(ERAR_BAD_PASSWORD, ERAR_BAD_DATA),
    [](const auto& info) { return "Code" + std::to_string(info.param); });

// Without any answer the file goes to the library as it is and fails with 22. After a refusal, an
// empty answer gives the file up: the archive is not opened again, and the refusal's own code 24
// is reported. In both cases "after" is still unpacked.
TEST_F(ExtractTest, a_file_without_a_password_or_whose_password_is_given_up_costs_only_that_file)
{
    struct Case {
        std::deque<QByteArray> answers;
        Log forTheFile;
    };
    const Case cases[] = {
        {{}, {"password for e1 was ''", "extract e1 to out", "extracted e1 false", "error 22"}},
        {{"wrong", ""},
            {"password for e1 was ''", "setPassword wrong", "extract e1 to out",
                "password for e1 was 'wrong' (rejected 24)", "extracted e1 false", "error 24"}},
    };
    // The cases share one component, so the log, files and answers are set anew each time. The
    // second case starting with an empty password also shows that the first left none behind.
    for (const Case& c : cases) {
        log_.clear();
        library_.archive.files = {encrypted("e1", "right"), file("after")};
        passwords_ = c.answers;
        EXPECT_FALSE(rar_.Extract());
        EXPECT_EQ(log_,
            (opened + Log{"readHeader e1", "extracting e1"} + c.forTheFile
                + Log{"readHeader after", "extracting after", "extract after to out", "extracted after true",
                    "readHeader 10", "close"}));
    }
}

struct UnpackFailure {
    int code;
    bool goesOn;
};

class UnpackFailureTest : public ExtractTest, public ::testing::WithParamInterface<UnpackFailure> { };

// The file is not encrypted, so even ERAR_BAD_PASSWORD leads to no request here and ends the call.
// The block is handed over before the code comes back, which puts "data x 1 1" ahead of the
// failure.
TEST_P(UnpackFailureTest, reports_the_file_then_the_code_and_goes_on_only_for_create_and_data_errors)
{
    const int code = GetParam().code;
    library_.archive.files = {file("a.txt", {"x"}, code), file("b.txt")};

    EXPECT_FALSE(rar_.Extract());

    const Log failed = {"readHeader a.txt", "extracting a.txt", "extract a.txt to out", "data x 1 1",
        "extracted a.txt false", "error " + std::to_string(code)};
    // After a code that ends the call, b.txt's header is not even read; the close comes next.
    const Log rest = GetParam().goesOn ? Log{"readHeader b.txt", "extracting b.txt", "extract b.txt to out",
                         "extracted b.txt true", "readHeader 10", "close"}
                                       : Log{"close"};
    EXPECT_EQ(log_, opened + failed + rest);
}

INSTANTIATE_TEST_SUITE_P(Codes, UnpackFailureTest,
    ::testing::Values(UnpackFailure{ERAR_ECREATE, true}, UnpackFailure{ERAR_BAD_DATA, true},
        UnpackFailure{ERAR_BAD_PASSWORD, false}, UnpackFailure{ERAR_EWRITE, false}, UnpackFailure{ERAR_UNKNOWN, false}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

// While OnError runs for a file, the handler can read what the library said
// beyond the code and whether the extraction ends at that file.
TEST_F(ExtractTest, the_error_handler_learns_the_cause_and_whether_the_extraction_ends_there)
{
    FakeFile denied = file("a.txt", {}, ERAR_ECREATE);
    denied.failureCause = RAR_CAUSE_NO_PERMISSION;
    FakeFile full = file("b.txt", {}, ERAR_EWRITE);
    full.failureCause = RAR_CAUSE_DISK_FULL;
    library_.archive.files = {denied, full, file("c.txt")};
    std::vector<std::tuple<int32_t, int32_t, bool>> seen;
    // The values are read inside the handler because they hold for the current error only; after
    // the call they are back to RAR_CAUSE_NONE and false, as checked at the end.
    rar_.setOnError(
        [&](QObject*, int32_t Error) { seen.emplace_back(Error, rar_.FailureCause(), rar_.EndsAtThisFile()); });

    EXPECT_FALSE(rar_.Extract());

    // The create error does not end the extraction, so b.txt follows it. The write error does, and
    // c.txt adds no entry.
    EXPECT_EQ(seen,
        (std::vector<std::tuple<int32_t, int32_t, bool>>{
            {ERAR_ECREATE, RAR_CAUSE_NO_PERMISSION, false}, {ERAR_EWRITE, RAR_CAUSE_DISK_FULL, true}}));
    EXPECT_EQ(rar_.FailureCause(), RAR_CAUSE_NONE);
    EXPECT_FALSE(rar_.EndsAtThisFile());
}

// A file that keeps nothing to check a password against is refused whatever
// the password: no other is asked for.
TEST_F(ExtractTest, a_file_refused_for_an_unverifiable_password_is_not_asked_for_again)
{
    // ERAR_BAD_DATA on an encrypted file would normally bring a second request; the cause is what
    // prevents it here. The right password waits as the second answer, so a repeated request would
    // make the file succeed and the test fail.
    FakeFile unverifiable = encrypted("s.txt", "pw", ERAR_BAD_DATA);
    unverifiable.failureCause = RAR_CAUSE_UNVERIFIABLE_PASSWORD;
    library_.archive.files = {unverifiable};
    passwords_ = {"guess", "pw"};

    EXPECT_FALSE(rar_.Extract());

    // rfind with position 0 finds the text only at the start of a line, so this counts the
    // password requests.
    EXPECT_EQ(std::count_if(
                  log_.begin(), log_.end(), [](const std::string& line) { return line.rfind("password for", 0) == 0; }),
        1);
    EXPECT_NE(std::find(log_.begin(), log_.end(), "error 12"), log_.end());
}

struct HeaderFailure {
    int endCode;
    int firstFileCode;
    Log expectedTail;
    bool expectedResult;
};

class HeaderFailureTest : public ExtractTest, public ::testing::WithParamInterface<HeaderFailure> { };

// Only ERAR_END_ARCHIVE ends an archive normally. Any other code from readHeader is reported by
// itself, with no file event, and makes the result false even when a.txt was unpacked.
TEST_P(HeaderFailureTest, reports_every_code_but_the_end_and_fails_the_result)
{
    library_.archive.files = {file("a.txt", {}, GetParam().firstFileCode)};
    library_.archive.endCode = GetParam().endCode;

    EXPECT_EQ(rar_.Extract(), GetParam().expectedResult);

    const Log first = {"readHeader a.txt", "extracting a.txt", "extract a.txt to out"};
    EXPECT_EQ(log_, opened + first + GetParam().expectedTail);
}

// In the last row a.txt fails with a code that lets the call go on, so the next header is still
// read. Both codes must then be reported, the file's first.
INSTANTIATE_TEST_SUITE_P(Codes, HeaderFailureTest,
    ::testing::Values(HeaderFailure{ERAR_END_ARCHIVE, 0, {"extracted a.txt true", "readHeader 10", "close"}, true},
        HeaderFailure{ERAR_BAD_DATA, 0, {"extracted a.txt true", "readHeader 12", "error 12", "close"}, false},
        HeaderFailure{ERAR_EREAD, 0, {"extracted a.txt true", "readHeader 18", "error 18", "close"}, false},
        HeaderFailure{ERAR_EOPEN, 0, {"extracted a.txt true", "readHeader 15", "error 15", "close"}, false},
        HeaderFailure{ERAR_MISSING_PASSWORD, 0, {"extracted a.txt true", "readHeader 22", "error 22", "close"}, false},
        HeaderFailure{ERAR_UNKNOWN, 0, {"extracted a.txt true", "readHeader 21", "error 21", "close"}, false},
        HeaderFailure{ERAR_BAD_DATA, ERAR_ECREATE,
            {"extracted a.txt false", "error 16", "readHeader 12", "error 12", "close"}, false}),
    [](const auto& info) {
        // Code 12 occurs in two rows, and test names must differ, so the file's code is part of
        // the name: Code12AfterFileCode0 and Code12AfterFileCode16.
        return "Code" + std::to_string(info.param.endCode) + "AfterFileCode" + std::to_string(info.param.firstFileCode);
    });

// The end code right at the first header is no error: the result is true and no event is raised.
TEST_F(ExtractTest, archive_without_files_succeeds_silently)
{
    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_, (opened + Log{"readHeader 10", "close"}));
}

// `stored` is the name as the archive holds it, `filter` the text it must be equal to once TRAR
// has read it from the header.
struct NameCase {
    const char* name;
    std::string stored;
    QByteArray filter;
};

class StoredNameTest : public ExtractTest, public ::testing::WithParamInterface<NameCase> { };

// The filter lookup shows the name that the component took from the header.
TEST_P(StoredNameTest, name_ends_at_its_first_nul_or_the_fields_width)
{
    rar_.setOnExtracting(nullptr);
    rar_.setOnExtract(nullptr);
    rar_.FilesToExtract()->Add(GetParam().filter);
    library_.archive.files = {file(GetParam().stored)};
    // A non-zero byte right behind FileName catches a name read past the field.
    library_.archive.files[0].flags = RHDF_SOLID;

    EXPECT_TRUE(rar_.Extract());

    // "extract" instead of "skip" is the proof that the name matched the filter. The fake logs the
    // stored name in full, including the embedded NUL.
    EXPECT_EQ(log_,
        (opened
            + Log{"readHeader " + GetParam().stored, "extract " + GetParam().stored + " to out", "readHeader 10",
                "close"}));
}

// "a.txt\0b" must end at the NUL. The 260 letters fill the field without one, and reading a single
// byte more would take in the flags, miss the filter and turn the file into a skip.
INSTANTIATE_TEST_SUITE_P(Names, StoredNameTest,
    ::testing::Values(NameCase{"EmbeddedNul", std::string("a.txt\0b", 7), "a.txt"},
        NameCase{"FullWidth", std::string(260, 'n'), QByteArray(260, 'n')}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    QByteArray archiveName;
    QByteArray targetDir;
    Log expected;
};

class TextTest : public ExtractTest, public ::testing::WithParamInterface<TextCase> { };

// With these events unassigned, no callbacks are registered and the log holds the open, the header
// and the paths passed on.
TEST_P(TextTest, texts_reach_the_library_up_to_their_first_nul)
{
    rar_.setArchiveName(GetParam().archiveName);
    rar_.setTargetDir(GetParam().targetDir);
    rar_.setOnVolumeChange(nullptr);
    rar_.setOnProcessData(nullptr);
    rar_.setOnExtracting(nullptr);
    rar_.setOnExtract(nullptr);
    library_.archive.files = {file("a.txt")};

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_, GetParam().expected);
}

// An empty target folder reaches the library as a null path, which the fake logs as "none". The 8
// bytes "in.rar\0x" and the 5 bytes "out\0y" lose what follows their NUL.
INSTANTIATE_TEST_SUITE_P(Texts, TextTest,
    ::testing::Values(TextCase{"EmptyTargetDirPassesNoPath", "in.rar", "",
                          {"open in.rar", "readHeader a.txt", "extract a.txt to none", "readHeader 10", "close"}},
        TextCase{"EmbeddedNuls", QByteArray("in.rar\0x", 8), QByteArray("out\0y", 5),
            {"open in.rar", "readHeader a.txt", "extract a.txt to out", "readHeader 10", "close"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files of 2 GiB and more: the 32-bit count wraps; built with
// MOLBRIN_SANITIZE this also shows that no signed addition overflows.
TEST_F(ExtractTest, position_wraps_past_two_gibibytes_without_overflow)
{
    // 2049 blocks of 1 MiB make 2 GiB + 1 MiB, just past the largest 32-bit count. One block is
    // handed over again and again, so the test does not need that much memory.
    const std::string block(1 << 20, 'z');
    const int64_t blocks = 2049;
    library_.archive.files = {file("huge.bin", {block})};
    library_.archive.files[0].repeatBlocks = blocks;
    int64_t handedOver = 0;
    int mismatches = 0;
    // Replaces the logging handler, which would copy each block into the log. Mismatches are
    // counted, so a broken count gives one failure instead of one for each block.
    rar_.setOnProcessData([&](QObject*, unsigned char*, int32_t BlockSize, int32_t Position) {
        handedOver += BlockSize;
        // What a 32-bit count should show: after block 2048 the true total is 2147483648, which
        // wraps to -2147483648, and after block 2049 it is -2146435072, the value Total must keep.
        const int64_t wrapped = handedOver < (int64_t(1) << 31) ? handedOver : handedOver - (int64_t(1) << 32);
        mismatches += Position != wrapped;
        return 1;
    });

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(handedOver, blocks << 20);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(rar_.Total(), int32_t(-2147483648LL + (1 << 20)));
}

TEST(TRARProperties, writing_a_list_copies_its_items_into_the_owned_list)
{
    std::vector<std::string> unused;
    FakeRarLibrary library(unused);
    // Declared after the library and therefore destroyed before it, so whatever the owner destroys
    // can still reach the library.
    QObject owner;
    auto* rar = new TRAR(&owner, library);
    TStringList* own = rar->FilesToExtract();
    TStringList given;
    given.Add("b.txt");
    given.Add("a.txt");

    // The property is written through a pointer, but only the items are taken over: "c.txt", added
    // to `given` afterwards, does not arrive, and reading the property returns the component's own
    // list as before.
    ASSERT_TRUE(rar->setProperty("FilesToExtract", QVariant::fromValue(&given)));
    given.Add("c.txt");

    EXPECT_EQ(rar->property("FilesToExtract").value<TStringList*>(), own);
    ASSERT_EQ(own->Count(), 2);
    // "b.txt" was added first, yet "a.txt" comes first here: the items are read back in sorted
    // order. FilesToTest is a separate list and stays empty.
    EXPECT_EQ((*own)[0], "a.txt");
    EXPECT_EQ((*own)[1], "b.txt");
    EXPECT_EQ(rar->FilesToTest()->Count(), 0);
}

} // namespace
