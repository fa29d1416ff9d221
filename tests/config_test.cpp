#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <random>

#include "cfgfile/config.h"
#include "image/image.h"
#include "test_files.h"
#include "test_text.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

std::string WithCrLf(const std::string& lf) {
    std::string out;
    for (char c : lf) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string DefaultFileUtf8() {
    std::string kits;
    for (int i = 0; i < 32; ++i) kits += "Нет\n";
    return "/Версия < >\n1.0\n\n"
           "/Кодировка < HDB3 | AMI | >\nHDB3\n\n"
           "/Сигнализация < Прямая | Инверсная | >\nПрямая\n\n"
           "/Кварц < 16.384 | 12.288 | >\n16.384\n\n"
           "/Чувствительность < -10 дБ | -43 дБ | >\n-10 дБ\n\n"
           "/Заворот < Нет | Да | >\nНет\n\n"
           "/Комплекты < Нет | ИК | ВК | ДКИ | >\n" + kits + "\n"
           "/Дополнительно < >\n\n";
}

// A table that differs from the start table in every stored parameter.
ParamTable Changed() {
    ParamTable t = StartParams();
    for (int p : StreamParams) t[p].Values.Put(0, t[p].Choices.Get(1));
    for (int ch = 0; ch < 32; ++ch) t[P_Kits].Values.Put(ch, t[P_Kits].Choices.Get(ch % 4));
    t[P_Extra].Values.Add("01 00 02 03");
    return t;
}

ParamTable Loaded(const std::string& bytes, ParamTable start = StartParams()) {
    ApplyLineGroups(ReadLineGroups(bytes), start);
    return start;
}

class TempDir : public TempFolderTest {
protected:
    static void Write(const std::string& path, const std::string& bytes) { WriteFile(path, bytes); }
};

}  // namespace

TEST(ConfigWriter, StartTableGivesThe452ByteFile) {
    const std::string text = ConfigText(StartParams());
    EXPECT_EQ(text, WithCrLf(Cp(DefaultFileUtf8())));
    EXPECT_EQ(text.size(), 452u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 54);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(ConfigWriter, WriteParamWritesHeaderValuesAndEmptyLine) {
    std::string out;
    WriteParam(out, StartParams()[P_Atten]);
    EXPECT_EQ(out, Cp("/Чувствительность < -10 дБ | -43 дБ | >\r\n-10 дБ\r\n\r\n"));
    out.clear();
    T_Param extra = StartParams()[P_Extra];
    extra.Values = {"83 71", "", "FF"};
    WriteParam(out, extra);
    // The empty value is left out: written, it would end the section.
    EXPECT_EQ(out, Cp("/Дополнительно < >\r\n83 71\r\nFF\r\n\r\n"));
}

TEST(ConfigReader, ReadsTheFileItWrites) {
    ParamTable other = Changed();
    other[P_Sync].Values.Put(0, "kept");
    ParamTable back = Loaded(ConfigText(StartParams()), other);
    ParamTable expected = StartParams();
    expected[P_Sync].Values.Put(0, "kept");  // not stored in the file
    EXPECT_EQ(back, expected);

    ParamTable changed = Changed();
    changed[P_Version].Values.Put(0, "9.9");
    changed[P_Extra].Values = {"a", "", "b", std::string(300, '7')};
    back = Loaded(ConfigText(changed));
    expected = Changed();
    expected[P_Extra].Values = {"a", "b", std::string(255, '7')};
    expected[P_Sync] = StartParams()[P_Sync];
    EXPECT_EQ(back, expected);
}

TEST(ConfigReader, LineEndsAndEndOfFileMarks) {
    const std::string crlf = ConfigText(Changed());
    std::string lf = crlf;
    std::erase(lf, '\r');
    EXPECT_EQ(Loaded(lf), Loaded(crlf));
    EXPECT_EQ(Loaded(lf)[P_Code].Values.Get(0), "AMI");

    // A lone CR is dropped from the line; 0x1A cuts a line, or the file.
    EXPECT_EQ(Loaded(Cp("/Кодировка\nA\rMI\n"))[P_Code].Values.Get(0), "AMI");
    EXPECT_EQ(Loaded(Cp("/Кодировка\nAMI\x1Atail\n\n/Заворот\nДа\n"))[P_Code].Values.Get(0), "AMI");
    EXPECT_EQ(Loaded(Cp("/Кодировка\nAMI\x1Atail\n\n/Заворот\nДа\n"))[P_Loop].Values.Get(0), Cp("Да"));
    ParamTable cut = Loaded(Cp("/Кодировка\nAMI\n\n\x1A/Заворот\nДа\n"));
    EXPECT_EQ(cut[P_Code].Values.Get(0), "AMI");
    EXPECT_EQ(cut[P_Loop].Values.Get(0), Cp("Нет"));
}

TEST(ConfigReader, LinesAreCutAt255Characters) {
    std::string line(255, 'A');
    auto groups = ReadLineGroups(line + "BCD\r\nnext");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (LineGroup{line, "next"}));
}

TEST(ConfigReader, EmptyLinesMakeLineGroups) {
    EXPECT_EQ(ReadLineGroups("").size(), 1u);
    const LineGroups three = ReadLineGroups("a\r\n\r\n\r\nb\nc");
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], LineGroup{"a"});
    EXPECT_EQ(three[1], LineGroup{});
    EXPECT_EQ(three[2], (LineGroup{"b", "c"}));
    EXPECT_EQ(ReadLineGroups("a\r\n\r\n").size(), 2u);
    EXPECT_EQ(ReadLineGroups("\n\na").size(), 3u);
    EXPECT_EQ(ReadLineGroups("\n\na")[2], LineGroup{"a"});
    EXPECT_EQ(ReadLineGroups(std::string(1000000, '\n')).size(), 1000001u);
    const LineGroups blanks = ReadLineGroups(" \r\nb");
    ASSERT_EQ(blanks.size(), 1u);
    EXPECT_EQ(blanks[0], (LineGroup{" ", "b"}));
    // Any number of groups is read, far beyond the 21 of older readers.
    std::string many(100, '\n');
    EXPECT_EQ(Loaded(many + Cp("/Кодировка\nAMI\n") + many)[P_Code].Values.Get(0), "AMI");
    ParamTable extras = StartParams();
    for (int i = 0; i < 30; ++i) extras[P_Extra].Values.Add("");
    extras[P_Extra].Values.Add("7");
    EXPECT_EQ(Loaded(ConfigText(extras))[P_Extra].Values.Items(), std::vector<std::string>{"7"});
}

TEST(ConfigReader, SectionNamesAreFoundByTheirFirstToken) {
    struct Case {
        const char* header;
        bool applies;
    };
    const Case cases[] = {
        {"/Кварц < 16.384 | 12.288 | >", true},
        {"Кварц", true},
        {"   Кварц  and more", true},
        {"кварц", false},
        {"Кварц1", false},
        {"Кварц-", false},
        {"Кварц.x", false},
    };
    for (const Case& c : cases) {
        ParamTable t = Loaded(Cp(std::string(c.header) + "\r\n12.288\r\n"));
        EXPECT_EQ(t[P_Quartz].Values.Get(0) == "12.288", c.applies) << c.header;
    }
    // UTF-8 names match nothing.
    EXPECT_EQ(Loaded(WithCrLf("/Кодировка < >\nAMI\n")), StartParams());
}

TEST(ConfigReader, WhatIsAppliedAndWhatIsNot) {
    // Values are stored unchanged and unchecked; header choices are ignored;
    // the version and synchronisation are never applied; the later of two
    // sections wins; a blank line does not separate sections.
    ParamTable t = Loaded(Cp("/Кварц < a | b >\n16.384 \nextra\n\n"
                             "/Версия\n7.0\n\n/Синхронизация\nвидущий\n\n"
                             "/Кодировка < X | >\nAMI\n\n/Кодировка\nHDB-3\n\n"
                             "/Заворот\nДа\n \n/Сигнализация\nИнверсная\n"));
    EXPECT_EQ(t[P_Quartz].Values.Get(0), "16.384 ");
    EXPECT_EQ(t[P_Quartz].Choices, StartParams()[P_Quartz].Choices);
    EXPECT_EQ(t[P_Version].Values.Get(0), "1.0");
    EXPECT_EQ(t[P_Sync].Values.Get(0), Cp("Ведомый"));
    EXPECT_EQ(t[P_Code].Values.Get(0), "HDB-3");
    EXPECT_EQ(t[P_Loop].Values.Get(0), Cp("Да"));
    EXPECT_EQ(t[P_Signal].Values.Get(0), Cp("Прямая"));

    // Kits: lines after the 32nd are ignored; an extra section with only
    // its header empties the list.
    std::string kits = Cp("/Комплекты\n");
    for (int i = 0; i < 40; ++i) kits += Cp(i < 32 ? "ДКИ\n" : "ИК\n");
    ParamTable withExtra = StartParams();
    withExtra[P_Extra].Values.Add("12");
    t = Loaded(kits + Cp("\n/Дополнительно < >\n"), withExtra);
    EXPECT_EQ(t[P_Kits].Values.Items(), std::vector<std::string>(32, Cp("ДКИ")));
    EXPECT_EQ(t[P_Extra].Values.Count(), 0);
}

TEST(ConfigReader, MissingValueLinesRaiseAfterTheSectionsBefore) {
    struct Case {
        std::string file;
        int position;
    };
    std::string kits31 = Cp("/Комплекты\n");
    for (int i = 0; i < 31; ++i) kits31 += Cp("ДКИ\n");
    const Case cases[] = {
        {Cp("/Заворот\nДа\n\n/Кодировка < HDB3 | AMI | >\n\n/Кварц\n12.288\n"), 0},
        {Cp("/Заворот\nДа\n\n") + kits31 + Cp("\n/Кварц\n12.288\n"), 31},
    };
    for (const Case& c : cases) {
        ParamTable t = StartParams();
        try {
            ApplyLineGroups(ReadLineGroups(c.file), t);
            FAIL() << "no error";
        } catch (const EListError& e) {
            EXPECT_EQ(e.Index(), c.position);
            EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(c.position) + ")");
        }
        EXPECT_EQ(t[P_Loop].Values.Get(0), Cp("Да"));         // applied before
        EXPECT_EQ(t[P_Quartz].Values.Get(0), "16.384");       // not applied after
        if (c.position == 31) {
            EXPECT_EQ(t[P_Kits].Values.Get(30), Cp("ДКИ"));
            EXPECT_EQ(t[P_Kits].Values.Get(31), Cp("Нет"));
        }
    }
}

TEST(ConfigReader, GeneratedTablesSurviveTheFile) {
    std::mt19937 random(7);
    const std::string alphabet = Cp("0123456789ABCDEF <>-.,;ЁёАя\t");
    for (int round = 0; round < 200; ++round) {
        ParamTable t = StartParams();
        for (int p : StreamParams) t[p].Values.Put(0, t[p].Choices.Get(static_cast<int>(random() % 2)));
        for (int ch = 0; ch < 32; ++ch) t[P_Kits].Values.Put(ch, t[P_Kits].Choices.Get(static_cast<int>(random() % 4)));
        for (int n = static_cast<int>(random() % 12); n > 0; --n) {
            std::string line(1 + random() % 60, ' ');
            for (char& c : line) c = alphabet[random() % alphabet.size()];
            t[P_Extra].Values.Add(line);
        }
        ParamTable back = Loaded(ConfigText(t));
        back[P_Sync] = t[P_Sync];
        ASSERT_EQ(back, t) << "round " << round;
    }
}

TEST_F(TempDir, SaveAndLoadThroughFiles) {
    const std::string path = Path("a.cfg");
    SaveConfig(path, StartParams());
    EXPECT_EQ(Contents(path), ConfigText(StartParams()));
    SaveConfig(path, Changed());  // replaces the whole content
    EXPECT_EQ(Contents(path), ConfigText(Changed()));
    ParamTable t = StartParams();
    LoadConfig(path, t);
    EXPECT_EQ(t[P_Kits], Changed()[P_Kits]);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

    // Any path length is used whole.
    std::string deep = dir.string();
    while (deep.size() < 400) deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    SaveConfig(deep + "/long.cfg", Changed());
    t = StartParams();
    LoadConfig(deep + "/long.cfg", t);
    EXPECT_EQ(t[P_Code].Values.Get(0), "AMI");
}

TEST_F(TempDir, FileErrorsNameTheCondition) {
    ParamTable t = Changed();
    EXPECT_EQ(ErrorText([&] { LoadConfig(Path("missing.cfg"), t); }), "File not found");
    EXPECT_EQ(ErrorText([&] { LoadConfig(Path("no/such/folder.cfg"), t); }), "Invalid filename");
    EXPECT_EQ(ErrorText([&] { SaveConfig(Path("no/such/folder.cfg"), t); }), "Invalid filename");
    EXPECT_EQ(ErrorText([&] { LoadConfig(dir.string(), t); }), "File access denied");
    EXPECT_EQ(ErrorText([&] { SaveConfig(dir.string(), t); }), "File access denied");
    EXPECT_EQ(t, Changed());
#ifdef _WIN32
    // Windows' own error codes, and its words for the others.
    EXPECT_EQ(InOutErrorText(ERROR_TOO_MANY_OPEN_FILES), "Too many open files");
    const std::string diskFull = InOutErrorText(ERROR_DISK_FULL);
    EXPECT_TRUE(diskFull.starts_with("I/O error 112: ")) << diskFull;
    EXPECT_GT(diskFull.size(), std::string("I/O error 112: e").size()) << diskFull;  // and the system's words
    // A path through a file that is not a folder.
    Write(Path("file"), "x");
    EXPECT_EQ(ErrorText([&] { SaveConfig(Path("file/x.cfg"), t); }), "Invalid filename");
#else
    EXPECT_EQ(InOutErrorText(EMFILE), "Too many open files");
    EXPECT_EQ(InOutErrorText(ENOSPC), "I/O error 28");
    // A path through a file that is not a folder.
    EXPECT_EQ(ErrorText([&] { SaveConfig("/dev/full/x.cfg", t); }), "Invalid filename");
    try {
        SaveConfig("/dev/full/x.cfg", t);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, ENOTDIR);
    }
#endif
}

#ifndef _WIN32  // a file size limit and file modes; fileio_win_test.cpp has Windows' own
TEST_F(TempDir, AFailedSaveKeepsTheOldFile) {
    const std::string path = Path("keep.cfg");
    Write(path, "old content");
    ::chmod(path.c_str(), 0640);

    // A file size limit makes the write fail, for root too.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = ErrorText([&] { SaveConfig(path, StartParams()); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(error, "I/O error " + std::to_string(EFBIG));
    EXPECT_EQ(Contents(path), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);  // no leftovers

    SaveConfig(path, StartParams());
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file keeps its mode
    EXPECT_EQ(Contents(path), ConfigText(StartParams()));
}
#endif
