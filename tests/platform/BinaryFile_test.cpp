// The file layer's buffering, as the scan and the copy-out lean on it: any mix
// of seeks, reads and writes must give exactly what a file without a buffer
// would, including seeks that land inside the bytes already read.
#include "platform/BinaryFile.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// A file and the bytes it must hold, driven by one seeded sequence of steps.
class Exercise {
public:
    Exercise(BinaryFile& file, std::string content, bool writable)
        : file_(file), model_(std::move(content)), writable_(writable)
    {
    }

    void run(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const unsigned kind = random_() % (writable_ ? 3 : 2);
            if (kind == 0)
                seek();
            else if (kind == 1)
                read();
            else
                write();
            ASSERT_EQ(file_.position(), position_);
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_EQ(file_.size(), static_cast<int64_t>(model_.size()));
    }

    const std::string& model() const { return model_; }

private:
    int64_t pick(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random_); }

    // Mostly short moves either way, which stay inside the read buffer; now and
    // then anywhere up to a little past the end.
    void seek()
    {
        const auto size = static_cast<int64_t>(model_.size());
        position_ = random_() % 4 != 0 ? std::max<int64_t>(0, position_ + pick(-3000, 3000)) : pick(0, size + 100);
        file_.seek(position_);
    }

    int64_t length() { return random_() % 8 != 0 ? pick(1, 3000) : pick(100000, 300000); }

    void read()
    {
        const int64_t count = length();
        const int64_t available = std::clamp<int64_t>(static_cast<int64_t>(model_.size()) - position_, 0, count);
        std::string got(static_cast<size_t>(count), '\0');
        bool beyondEnd = false;
        try {
            file_.read(got.data(), got.size());
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.ErrorCode(), io_code::ReadBeyondEnd);
            beyondEnd = true;
        }
        EXPECT_EQ(beyondEnd, available < count);
        EXPECT_EQ(got.substr(0, static_cast<size_t>(available)),
            model_.substr(static_cast<size_t>(std::min<int64_t>(position_, static_cast<int64_t>(model_.size()))),
                static_cast<size_t>(available)));
        position_ += available;
    }

    void write()
    {
        std::string bytes(static_cast<size_t>(length()), '\0');
        for (char& c : bytes)
            c = static_cast<char>(random_());
        file_.write(bytes.data(), bytes.size());
        if (model_.size() < static_cast<size_t>(position_))
            model_.resize(static_cast<size_t>(position_), '\0');
        model_.replace(static_cast<size_t>(position_), bytes.size(), bytes);
        position_ += static_cast<int64_t>(bytes.size());
    }

    BinaryFile& file_;
    std::string model_;
    bool writable_;
    int64_t position_ = 0;
    std::mt19937 random_{20261218};
};

TEST(BinaryFileBuffer, seeks_reads_and_writes_give_what_the_file_holds)
{
    TempFolder folder;
    const std::string name = folder.filePath("file.bin");
    std::string written;
    {
        BinaryFile file = BinaryFile::createNew(name);
        Exercise exercise(file, {}, true);
        exercise.run(3000);
        written = exercise.model();
        file.close();
    }
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(readWholeFile(name), written);

    // Read-only, as the scan and the copy-out open the container.
    BinaryFile file = BinaryFile::openExisting(name);
    Exercise exercise(file, written, false);
    exercise.run(3000);
}

// A read that ends exactly where a buffer filled at its start would end, then a
// write, then a seek back over the bytes read: the buffer must not serve bytes
// the write replaced. Reads of every power of two from 1 KiB to 1 MiB bytes are
// tried, with their neighbours, each starting away from the bytes read before.
TEST(BinaryFileBuffer, seek_back_after_a_write_at_a_read_boundary_sees_the_write)
{
    TempFolder folder;
    std::string model(3 * 1024 * 1024, '\0');
    std::mt19937 random(7);
    for (char& c : model)
        c = static_cast<char>(random());
    BinaryFile file = BinaryFile::createNew(folder.filePath("file.bin"));
    file.write(model.data(), model.size());

    for (int shift = 10; shift <= 20; ++shift) {
        for (const int64_t offset : {-1, 0, 1}) {
            const int64_t length = (int64_t{1} << shift) + offset;
            SCOPED_TRACE(length);
            char last;
            file.seek(static_cast<int64_t>(model.size()) - 1);
            file.read(&last, 1);
            const int64_t start = 1000;
            std::string got(static_cast<size_t>(length), '\0');
            file.seek(start);
            file.read(got.data(), got.size());
            ASSERT_EQ(got, model.substr(static_cast<size_t>(start), got.size()));
            const int64_t boundary = start + length;

            const std::string mark = "written at " + std::to_string(boundary);
            file.write(mark.data(), mark.size());
            model.replace(static_cast<size_t>(boundary), mark.size(), mark);

            std::string around(40 + mark.size(), '\0');
            file.seek(boundary - 20);
            file.read(around.data(), around.size());
            ASSERT_EQ(around, model.substr(static_cast<size_t>(boundary - 20), around.size()));
            ASSERT_EQ(file.position(), boundary + 20 + static_cast<int64_t>(mark.size()));
        }
    }
}

TEST(BinaryFile, new_file_errors_give_the_shown_name)
{
    TempFolder folder;
    const std::string name = folder.filePath("missing/.out.part");
    try {
        BinaryFile::createNew(name, "out.rar");
        FAIL() << "created a file in a missing folder";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), io_code::InvalidFilename);
        EXPECT_EQ(error.fileName(), "out.rar");
    }
    BinaryFile made = BinaryFile::createNew(folder.filePath(".out.part"), "out.rar");
    EXPECT_EQ(made.name(), "out.rar");
}

}
