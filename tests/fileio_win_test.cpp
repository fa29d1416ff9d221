// Saving and reading files on Windows as a careless or unlucky user would:
// read-only files, files another program holds, Cyrillic names, names
// Windows refuses, devices. (fileio_test.cpp asks the same of Linux.)
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "cfgfile/config.h"
#include "os/wide.h"
#include "test_files.h"
#include "test_text.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

ParamTable Changed() {
    ParamTable t = StartParams();
    t[CodeParam].values.Put(0, "AMI");
    t[KitsParam].values.Put(3, Cp("ДКИ"));
    t[ExtraParam].values.Add(Cp("01 02 Я"));
    return t;
}

class WinFiles : public TempFolderTest {
protected:
    // Every name in the folder, as UTF-8, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(Utf8(entry.path().filename().wstring()));
        std::sort(names.begin(), names.end());
        return names;
    }
    // The bytes of a file named in UTF-8, read through the wide-character calls.
    static std::string Bytes(const std::string& path) {
        std::ifstream in(fs::path(Wide(path)), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static DWORD Attributes(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()); }
    static std::string SaveAnswer(const std::string& path) {
        return ErrorText([&] { SaveConfig(path, Changed()); });
    }
};

}  // namespace

TEST_F(WinFiles, AReadOnlyFileIsRefusedAndLeftAlone) {
    const std::string path = Path("f.cfg");
    WriteFile(path, "known good");
    ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ErrorText([&] { CheckReplaceable(path); }), "File access denied");
    EXPECT_EQ(SaveAnswer(path), "File access denied");
    EXPECT_EQ(Contents(path), "known good");
    EXPECT_TRUE(Attributes(path) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Names(), std::vector<std::string>{"f.cfg"});
    SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
}

// The new file takes the place of the old one as it was: its attributes and
// its creation time; the hidden temporary file leaves no trace, and a new
// file is not hidden.
TEST_F(WinFiles, TheSavedFileKeepsWhatTheOldOneHad) {
    const std::string old = Path("old.cfg");
    WriteFile(old, "old");
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(Wide(old).c_str(), attributes));
    const FILETIME created{0x12345600, 0x01D00000};  // in 2015
    {
        const HANDLE file = CreateFileW(Wide(old).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
        CloseHandle(file);
    }
    auto creationTime = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(GetFileAttributesExW(Wide(old).c_str(), GetFileExInfoStandard, &data));
        return data.ftCreationTime;
    };
    // Wine's files (Linux's) keep no creation time that can be set.
    const FILETIME before = creationTime();
    const bool keepsCreationTime = CompareFileTime(&before, &created) == 0;
    SaveConfig(old, Changed());
    EXPECT_EQ(Bytes(old), ConfigText(Changed()));
    EXPECT_EQ(Attributes(old), attributes);
    const FILETIME after = creationTime();
    if (keepsCreationTime) {
        EXPECT_EQ(CompareFileTime(&after, &created), 0);
    }

    const std::string fresh = Path("new.cfg");
    SaveConfig(fresh, Changed());
    EXPECT_EQ(Attributes(fresh) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"new.cfg", "old.cfg"}));
}

// Another program has the file open. Whether it stops the check of the file
// or only the final replacement, the file keeps its content, no temporary
// file is left, and the message is Windows' own.
TEST_F(WinFiles, AFileAnotherProgramHoldsKeepsItsContent) {
    const std::string path = Path("held.cfg");
    struct Case {
        const char* holds;
        DWORD share;
    };
    const Case cases[] = {
        {"reading, sharing nothing but reading", FILE_SHARE_READ},
        {"reading, sharing reading and writing but not deleting", FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const Case& c : cases) {
        WriteFile(path, "old");
        const HANDLE held =
            CreateFileW(Wide(path).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.holds;
        const std::string answer = SaveAnswer(path);
        EXPECT_TRUE(answer.starts_with("I/O error 32: ") || answer == "File access denied") << c.holds << ": " << answer;
        EXPECT_GT(answer.size(), std::string("I/O error 32: ").size()) << c.holds << ": " << answer;
        EXPECT_EQ(Contents(path), "old") << c.holds;
        EXPECT_EQ(Names(), std::vector<std::string>{"held.cfg"}) << c.holds;
        CloseHandle(held);
        EXPECT_EQ(SaveAnswer(path), "(no error)") << c.holds;
        EXPECT_EQ(Bytes(path), ConfigText(Changed())) << c.holds;
    }
}

// Folder and file names are UTF-8 in the program and UTF-16 for Windows;
// the content stays cp1251, byte for byte.
TEST_F(WinFiles, CyrillicFoldersAndNamesWork) {
    // Path() would take the name through the ANSI code page.
    const std::string folder = Utf8(dir.wstring()) + "\\Настройки ВМТ-Р";
    ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    const std::string path = folder + "\\Узел связи №1.cfg";
    EXPECT_EQ(ErrorText([&] { CheckReplaceable(path); }), "(no error)");
    EXPECT_EQ(SaveAnswer(path), "(no error)");
    EXPECT_EQ(SaveAnswer(path), "(no error)");  // over the file it made
    EXPECT_EQ(Names(), std::vector<std::string>{"Настройки ВМТ-Р"});
    std::vector<std::string> inside;
    for (const auto& entry : fs::directory_iterator(fs::path(Wide(folder))))
        inside.push_back(Utf8(entry.path().filename().wstring()));
    EXPECT_EQ(inside, std::vector<std::string>{"Узел связи №1.cfg"});
    EXPECT_EQ(Bytes(path), ConfigText(Changed()));
    EXPECT_NE(Bytes(path).find(Cp("ДКИ")), std::string::npos);
    ParamTable back = StartParams();
    LoadConfig(path, back);
    EXPECT_EQ(back[KitsParam], Changed()[KitsParam]);
    EXPECT_EQ(back[ExtraParam], Changed()[ExtraParam]);
    EXPECT_EQ(ErrorText([&] { LoadConfig(folder + "\\Другой.cfg", back); }), "File not found");
}

// Every answer a save can give before it writes, given alike by the check
// made before a long read; neither leaves anything behind.
TEST_F(WinFiles, TheCheckBeforeSavingAnswersAsSavingDoes) {
    WriteFile(Path("mine.cfg"), "old");
    fs::create_directory(dir / "sub");
    struct Case {
        std::string path, answer;
    };
    const Case cases[] = {
        {Path("mine.cfg"), "(no error)"},
        {Path("new.cfg"), "(no error)"},
        {dir.string() + "/sub/slashes.cfg", "(no error)"},
        {Path("sub"), "File access denied"},
        {Path("missing\\x.cfg"), "Invalid filename"},
        {Path("mine.cfg\\x.cfg"), "Invalid filename"},
        {Path("a?b.cfg"), "Invalid filename"},
        {Path("a<b>.cfg"), "Invalid filename"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorText([&] { CheckReplaceable(c.path); }), c.answer) << c.path;
    EXPECT_EQ(Names(), (std::vector<std::string>{"mine.cfg", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
    for (const Case& c : cases) EXPECT_EQ(SaveAnswer(c.path), c.answer) << c.path;
    EXPECT_EQ(Names(), (std::vector<std::string>{"mine.cfg", "new.cfg", "sub"}));
    EXPECT_EQ(Bytes(Path("mine.cfg")), ConfigText(Changed()));
}

// A device is written, never replaced by a file.
TEST_F(WinFiles, TheNullDeviceIsWrittenInPlace) {
    EXPECT_EQ(SaveAnswer("NUL"), "(no error)");
    EXPECT_EQ(SaveAnswer("\\\\.\\NUL"), "(no error)");
    EXPECT_EQ(ReadFileUpTo("NUL", 10), "");
}

TEST_F(WinFiles, ReadingStopsOneBytePastTheLimit) {
    const std::string path = Path("big.bin");
    WriteFile(path, std::string(100000, 'x'));
    EXPECT_EQ(ReadFileUpTo(path, 512).size(), 513u);
    EXPECT_EQ(ReadFileUpTo(path, 100000).size(), 100000u);
    EXPECT_EQ(ErrorText([&] { ReadFileUpTo(Path("missing.bin"), 512); }), "File not found");
    EXPECT_EQ(ErrorText([&] { ReadFileUpTo(dir.string(), 512); }), "File access denied");
}
