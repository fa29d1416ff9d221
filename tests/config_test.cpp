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
    for (int p : StreamParams) t[p].values.Put(0, t[p].choices.Get(1));
    for (int ch = 0; ch < 32; ++ch) t[KitsParam].values.Put(ch, t[KitsParam].choices.Get(ch % 4));
    t[ExtraParam].values.Add("01 00 02 03");
    return t;
}

const std::string kFile = "t.cfg";  // the name errors give

ParamTable Loaded(const std::string& bytes, ParamTable start = StartParams()) {
    ApplyLineGroups(ReadLineGroups(ConfigFileText(bytes, kFile)), start, kFile);
    return start;
}

// A cp1251 text as UTF-16LE with its byte-order mark.
std::string Utf16Le(const std::string& cp1251) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : Utf16FromCp1251(cp1251)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The file's text with line `number` (from 1) taken out.
std::string WithoutLine(const std::string& text, size_t number) {
    size_t begin = 0;
    for (size_t line = 1; line < number; ++line) begin = text.find('\n', begin) + 1;
    return text.substr(0, begin) + text.substr(text.find('\n', begin) + 1);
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
    WriteParam(out, StartParams()[SensitivityParam]);
    EXPECT_EQ(out, Cp("/Чувствительность < -10 дБ | -43 дБ | >\r\n-10 дБ\r\n\r\n"));
    out.clear();
    Parameter extra = StartParams()[ExtraParam];
    extra.values = {"83 71", "", "FF"};
    WriteParam(out, extra);
    // The empty value is left out: written, it would end the section.
    EXPECT_EQ(out, Cp("/Дополнительно < >\r\n83 71\r\nFF\r\n\r\n"));
}

TEST(ConfigReader, ReadsTheFileItWrites) {
    ParamTable other = Changed();
    other[SyncParam].values.Put(0, "kept");
    ParamTable back = Loaded(ConfigText(StartParams()), other);
    ParamTable expected = StartParams();
    expected[SyncParam].values.Put(0, "kept");  // not stored in the file
    EXPECT_EQ(back, expected);

    ParamTable changed = Changed();
    changed[VersionParam].values.Put(0, "9.9");
    changed[ExtraParam].values = {"a", "", "b", std::string(300, '7')};
    back = Loaded(ConfigText(changed));
    expected = Changed();
    expected[ExtraParam].values = {"a", "b", std::string(255, '7')};
    expected[SyncParam] = StartParams()[SyncParam];
    EXPECT_EQ(back, expected);
}

TEST(ConfigReader, LineEndsAndEndOfFileMarks) {
    const std::string crlf = ConfigText(Changed());
    std::string lf = crlf;
    std::erase(lf, '\r');
    EXPECT_EQ(Loaded(lf), Loaded(crlf));
    EXPECT_EQ(Loaded(lf)[CodeParam].values.Get(0), "AMI");

    // A lone CR is dropped from the line; 0x1A cuts a line, or the file.
    EXPECT_EQ(Loaded(Cp("/Кодировка\nA\rMI\n"))[CodeParam].values.Get(0), "AMI");
    EXPECT_EQ(Loaded(Cp("/Кодировка\nAMI\x1Atail\n\n/Заворот\nДа\n"))[CodeParam].values.Get(0), "AMI");
    EXPECT_EQ(Loaded(Cp("/Кодировка\nAMI\x1Atail\n\n/Заворот\nДа\n"))[LoopbackParam].values.Get(0), Cp("Да"));
    ParamTable cut = Loaded(Cp("/Кодировка\nAMI\n\n\x1A/Заворот\nДа\n"));
    EXPECT_EQ(cut[CodeParam].values.Get(0), "AMI");
    EXPECT_EQ(cut[LoopbackParam].values.Get(0), Cp("Нет"));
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
    EXPECT_EQ(Loaded(many + Cp("/Кодировка\nAMI\n") + many)[CodeParam].values.Get(0), "AMI");
    ParamTable extras = StartParams();
    for (int i = 0; i < 30; ++i) extras[ExtraParam].values.Add("");
    extras[ExtraParam].values.Add("7");
    EXPECT_EQ(Loaded(ConfigText(extras))[ExtraParam].values.Items(), std::vector<std::string>{"7"});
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
        // With no section found, the file is no configuration.
        const std::string file = Cp(std::string(c.header) + "\r\n12.288\r\n");
        if (c.applies)
            EXPECT_EQ(Loaded(file)[QuartzParam].values.Get(0), "12.288") << c.header;
        else
            EXPECT_THROW(Loaded(file), ConfigFileError) << c.header;
    }
}

TEST(ConfigReader, WhatIsAppliedAndWhatIsNot) {
    // Values are stored unchanged and unchecked; header choices are ignored;
    // the version and synchronisation are never applied; the later of two
    // sections wins; a blank line does not separate sections.
    ParamTable t = Loaded(Cp("/Кварц < a | b >\n16.384 \nextra\n\n"
                             "/Версия\n7.0\n\n/Синхронизация\nвидущий\n\n"
                             "/Кодировка < X | >\nAMI\n\n/Кодировка\nHDB-3\n\n"
                             "/Заворот\nДа\n \n/Сигнализация\nИнверсная\n"));
    EXPECT_EQ(t[QuartzParam].values.Get(0), "16.384 ");
    EXPECT_EQ(t[QuartzParam].choices, StartParams()[QuartzParam].choices);
    EXPECT_EQ(t[VersionParam].values.Get(0), "1.0");
    EXPECT_EQ(t[SyncParam].values.Get(0), Cp("Ведомый"));
    EXPECT_EQ(t[CodeParam].values.Get(0), "HDB-3");
    EXPECT_EQ(t[LoopbackParam].values.Get(0), Cp("Да"));
    EXPECT_EQ(t[SignalParam].values.Get(0), Cp("Прямая"));

    // Kits: lines after the 32nd are ignored; an extra section with only
    // its header empties the list.
    std::string kits = Cp("/Комплекты\n");
    for (int i = 0; i < 40; ++i) kits += Cp(i < 32 ? "ДКИ\n" : "ИК\n");
    ParamTable withExtra = StartParams();
    withExtra[ExtraParam].values.Add("12");
    t = Loaded(kits + Cp("\n/Дополнительно < >\n"), withExtra);
    EXPECT_EQ(t[KitsParam].values.Items(), std::vector<std::string>(32, Cp("ДКИ")));
    EXPECT_EQ(t[ExtraParam].values.Count(), 0);
}

// An error names the file, the line where a value line is missing and the
// section, with the list-index text; nothing of the file is applied, not
// even the sections before it.
TEST(ConfigReader, MissingValueLinesRefuseTheWholeFile) {
    struct Case {
        std::string file, message;
    };
    const std::string start = ConfigText(StartParams());
    std::string kits31 = Cp("/Комплекты\n");
    for (int i = 0; i < 31; ++i) kits31 += Cp("ДКИ\n");
    const Case cases[] = {
        {Cp("/Заворот\nДа\n\n/Кодировка < HDB3 | AMI | >\n\n/Кварц\n12.288\n"),
         "t.cfg, line 5, section Кодировка: List index out of bounds (0): the section has no value line"},
        {Cp("/Заворот\nДа\n\n") + kits31 + Cp("\n/Кварц\n12.288\n"),
         "t.cfg, line 36, section Комплекты: List index out of bounds (31): the section ends after 31 of its 32 "
         "value lines"},
        {WithoutLine(start, 20),  // the first channel of a saved file
         "t.cfg, line 51, section Комплекты: List index out of bounds (31): the section ends after 31 of its 32 "
         "value lines"},
        {Cp("/Сигнализация\n"),
         "t.cfg, line 2, section Сигнализация: List index out of bounds (0): the section has no value line"},
    };
    // Differs from each section that comes before the error.
    ParamTable before = Changed();
    before[LoopbackParam].values.Put(0, Cp("Нет"));
    for (const Case& c : cases) {
        ParamTable t = before;
        try {
            ApplyLineGroups(ReadLineGroups(c.file), t, kFile);
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const ConfigFileError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(t, before) << c.message;
    }
}

// A file in which no section is found is refused, whatever it holds, and
// changes nothing.
TEST_F(TempDir, OnlyConfigurationsAreLoaded) {
    const std::string saved = ConfigText(Changed());
    const std::string notConfigurations[] = {
        "",
        "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10",
        std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0", 12) + std::string(200, '\xC3'),
        "hello\n\nworld\n",
        Cp("/Синхронизация < Ведущий | Ведомый | >\nВедущий\n\n"),
        Cp("/кодировка < HDB3 | AMI | >\nAMI\n\n"),
        Utf16Le(saved),  // as some editors save "Unicode"
    };
    const std::string path = Path("x.cfg");
    for (const std::string& bytes : notConfigurations) {
        Write(path, bytes);
        ParamTable t = Changed();
        EXPECT_EQ(ErrorText([&] { LoadConfig(path, t); }),
                  path + " has no configuration section; is it a ВМТ-Р configuration saved in Windows-1251?")
            << bytes;
        EXPECT_EQ(t, Changed());
    }
}

// A file of which nothing would be applied is refused too, as the window
// loads and as the commands do: the version's section alone, and a saved
// file whose lines end in CR alone, which is one line for the reader, named
// by the version's section. One applied section is enough.
TEST_F(TempDir, AFileOfWhichNothingAppliesIsRefused) {
    std::string crOnly = ConfigText(Changed());
    std::erase(crOnly, '\n');
    const std::string onlyVersion = " has none of the sections that loading applies (Кодировка, Сигнализация, "
                                    "Кварц, Чувствительность, Заворот, Комплекты, Дополнительно), only Версия, "
                                    "which loading never applies";
    const std::string crAlone = "; its lines end in CR alone, which ends no line: save it with CR LF or LF line ends";
    const std::string path = Path("x.cfg");
    const std::pair<std::string, std::string> cases[] = {
        {Cp("/Версия < >\n7.0\n"), onlyVersion},
        {Cp("/Версия < >\n7.0\n\n/Версия\n1.0\n\n/кодировка\nAMI\n\n"), onlyVersion},
        {crOnly, onlyVersion + crAlone},
        {Cp("hello\rworld\r"), " has no configuration section; is it a ВМТ-Р configuration saved in Windows-1251?" +
                                    crAlone},
    };
    for (const auto& [bytes, message] : cases) {
        Write(path, bytes);
        ParamTable t = Changed();
        EXPECT_EQ(ErrorText([&] { LoadConfig(path, t); }), path + message) << bytes;
        EXPECT_EQ(t, Changed());
        EXPECT_EQ(ErrorText([&] { LoadCompleteConfig(path); }), path + message) << bytes;
    }
    Write(path, Cp("/Версия < >\n7.0\n\n/Дополнительно < >\n\n"));
    ParamTable t = Changed();
    LoadConfig(path, t);
    EXPECT_EQ(t[ExtraParam].values.Count(), 0);
}

// Today's editors save UTF-8: such a file is read as its cp1251 text, with
// or without a byte-order mark, and gives what the cp1251 file gives.
TEST_F(TempDir, Utf8FilesAreReadAsTheirCp1251Text) {
    const std::string cp1251 = ConfigText(Changed());
    const std::string utf8 = Utf8FromCp1251(cp1251);
    std::string lf = utf8;
    std::erase(lf, '\r');
    for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, lf, "\xEF\xBB\xBF" + lf}) {
        Write(Path("u.cfg"), bytes);
        ParamTable t = StartParams();
        LoadConfig(Path("u.cfg"), t);
        EXPECT_EQ(t, Loaded(cp1251)) << bytes;
        EXPECT_EQ(t[KitsParam].values.Get(2), Cp("ВК"));
        EXPECT_EQ(LoadCompleteConfig(Path("u.cfg")), t);
    }
    // Saving still writes cp1251.
    ParamTable t = StartParams();
    LoadConfig(Path("u.cfg"), t);
    SaveConfig(Path("back.cfg"), t);
    EXPECT_EQ(Contents(Path("back.cfg")), ConfigText(t));
    EXPECT_EQ(Contents(Path("back.cfg")).find('\xD0'), std::string::npos);  // no UTF-8 lead byte of Cyrillic

    struct Case {
        std::string bytes, message;
    };
    const Case wrong[] = {
        {"/Кодировка\nAMI\n\n/Дополнительно\n01 ✓ 02\n", "t.cfg, line 5: the character \"✓\" (U+2713) has no Windows-1251 code"},
        {"\xEF\xBB\xBF/Кварц\n12.288\n😀\n", "t.cfg, line 3: the character \"😀\" (U+1F600) has no Windows-1251 code"},
        {"\xEF\xBB\xBF" + Cp("/Кварц\n12.288\n"), "t.cfg begins with a UTF-8 byte-order mark but is not UTF-8 text"},
        // One damaged byte of a UTF-8 file: the first "Нет" (in the header
        // of Заворот) with its "е" cut to its lead byte, and a byte of 0xFF,
        // which begins no character, before the first "HDB3".
        {std::string(utf8).replace(utf8.find("Нет"), 4, "Н\xD0"),
         "t.cfg, line 16: byte 21 of the line (0xD0) is not UTF-8, though the file is UTF-8 text elsewhere"},
        {"\xEF\xBB\xBF" + std::string(lf).insert(lf.find("HDB3"), "\xFF"),
         "t.cfg, line 4: byte 23 of the line (0xFF) is not UTF-8, though the file is UTF-8 text elsewhere"},
    };
    for (const Case& c : wrong) EXPECT_EQ(ErrorText([&] { Loaded(c.bytes); }), c.message);

    // A cp1251 file whose values read as UTF-8 more often than not ("Рё" is
    // the UTF-8 of "и") names its sections in cp1251, and is cp1251.
    ParamTable odd = StartParams();
    std::string pairs;
    for (int k = 0; k < 80; ++k) pairs += "Рё ";
    for (int line = 0; line < 6; ++line) odd[ExtraParam].values.Add(Cp(pairs));
    EXPECT_EQ(Loaded(ConfigText(odd))[ExtraParam].values, odd[ExtraParam].values);
}

// The commands start from the start-up settings, which would stand in for
// whatever a file lacks: they take only a file with every section of a
// saved one, ending with the empty line after the last. Cut short anywhere,
// a saved file is refused, or gives the table the whole file gives.
TEST_F(TempDir, CommandsTakeOnlyCompleteFiles) {
    ParamTable changed = Changed();
    changed[ExtraParam].values.Add("7F 00");
    const std::string saved = ConfigText(changed);
    const std::string path = Path("c.cfg");
    Write(path, saved);
    const ParamTable whole = LoadCompleteConfig(path);
    ParamTable expected = changed;
    expected[SyncParam] = StartParams()[SyncParam];
    EXPECT_EQ(whole, expected);
    int accepted = 0;
    for (size_t length = 0; length < saved.size(); ++length) {
        Write(path, saved.substr(0, length));
        try {
            EXPECT_EQ(LoadCompleteConfig(path), whole) << length;
            ++accepted;
        } catch (const ConfigFileError&) {
        }
    }
    EXPECT_EQ(accepted, 1);  // only without the very last LF: the CR alone still ends the empty line

    struct Case {
        std::string bytes, message;
    };
    const Case cases[] = {
        {saved.substr(0, saved.find(Cp("/Заворот"))),
         path + " lacks the sections Заворот, Комплекты, Дополнительно, which every saved configuration holds; "
                "the start-up settings would stand in for them"},
        {Cp("/Кварц\n12.288\n\n") + saved.substr(saved.find(Cp("/Кодировка"))),
         path + " lacks the section Версия, which every saved configuration holds; the start-up settings would "
                "stand in for it"},
        {saved.substr(0, saved.size() - 2), path + ", line 55, section Дополнительно: the file ends here, "
                                                   "without the empty line that closes every saved section: was "
                                                   "it cut short?"},
        {saved + "junk\r\n", path + ", line 57: the file ends here, without the empty line that closes every "
                                     "saved section: was it cut short?"},
    };
    for (const Case& c : cases) {
        Write(path, c.bytes);
        EXPECT_EQ(ErrorText([&] { LoadCompleteConfig(path); }), c.message);
    }
    // The window takes a part of a file: it applies what is there.
    Write(path, cases[0].bytes);
    ParamTable t = StartParams();
    LoadConfig(path, t);
    EXPECT_EQ(t[CodeParam].values.Get(0), "AMI");
    EXPECT_EQ(t[KitsParam], StartParams()[KitsParam]);
}

TEST(ConfigReader, GeneratedTablesSurviveTheFile) {
    std::mt19937 random(7);
    const std::string alphabet = Cp("0123456789ABCDEF <>-.,;ЁёАя\t");
    for (int round = 0; round < 200; ++round) {
        ParamTable t = StartParams();
        for (int p : StreamParams) t[p].values.Put(0, t[p].choices.Get(static_cast<int>(random() % 2)));
        for (int ch = 0; ch < 32; ++ch) t[KitsParam].values.Put(ch, t[KitsParam].choices.Get(static_cast<int>(random() % 4)));
        for (int n = static_cast<int>(random() % 12); n > 0; --n) {
            std::string line(1 + random() % 60, ' ');
            for (char& c : line) c = alphabet[random() % alphabet.size()];
            t[ExtraParam].values.Add(line);
        }
        ParamTable back = Loaded(ConfigText(t));
        back[SyncParam] = t[SyncParam];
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
    EXPECT_EQ(t[KitsParam], Changed()[KitsParam]);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

    // Any path length is used whole.
    std::string deep = dir.string();
    while (deep.size() < 400) deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    SaveConfig(deep + "/long.cfg", Changed());
    t = StartParams();
    LoadConfig(deep + "/long.cfg", t);
    EXPECT_EQ(t[CodeParam].values.Get(0), "AMI");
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
    EXPECT_EQ(InOutErrorText(ENOSPC), "I/O error 28: No space left on device");
    // A path through a file that is not a folder.
    EXPECT_EQ(ErrorText([&] { SaveConfig("/dev/full/x.cfg", t); }), "Invalid filename");
    try {
        SaveConfig("/dev/full/x.cfg", t);
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorCode, ENOTDIR);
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

    EXPECT_EQ(error, InOutErrorText(EFBIG));
    EXPECT_EQ(Contents(path), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);  // no leftovers

    SaveConfig(path, StartParams());
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file keeps its mode
    EXPECT_EQ(Contents(path), ConfigText(StartParams()));
}
#endif
