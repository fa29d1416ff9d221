#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "cfgfile/config.h"
#include "image/image.h"
#include "run_command.h"
#include "test_files.h"
#include "test_text.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vmtr-cli-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    static void Write(const std::string& path, const std::string& bytes) { WriteFile(path, bytes); }
    fs::path dir;
};

}  // namespace

TEST_F(Cli, EncodeDecodeAndShow) {
    ParamTable t = StartParams();
    t[P_Code].Values.Put(0, "ami");
    t[P_Kits].Values.Put(1, Cp("ИК"));
    t[P_Extra].Values.Add("01 00 02 03");
    SaveConfig(Path("in.cfg"), t);

    CommandResult r = RunCli("encode " + Path("in.cfg") + " " + Path("out.img"));
    ASSERT_EQ(r.status, 0) << r.out;
    T_Data expected;
    ParamsToImage(t, expected);
    EXPECT_EQ(Contents(Path("out.img")), std::string(expected.Buf.begin(), expected.Buf.end()));

    r = RunCli("decode " + Path("out.img") + " " + Path("back.cfg"));
    ASSERT_EQ(r.status, 0) << r.out;
    ParamTable decoded = StartParams();
    ImageToParams(expected, decoded);
    EXPECT_EQ(Contents(Path("back.cfg")), ConfigText(decoded));

    r = RunCli("show " + Path("out.img"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Кодировка: AMI"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("01=ИК"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Extra records: 1\n  01 00 02 03 \n"), std::string::npos) << r.out;
    r = RunCli("show " + Path("in.cfg"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Кодировка: ami\n"), std::string::npos) << r.out;
}

TEST_F(Cli, ErrorsAndUsage) {
    EXPECT_EQ(RunCli("").status, 2);
    EXPECT_EQ(RunCli("encode only-one").status, 2);
    CommandResult r = RunCli("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("vmtr-cli encode CFG IMAGE"), std::string::npos);

    r = RunCli("show " + Path("missing.cfg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vmtr-cli: File not found\n");

    Write(Path("short.img"), std::string(511, '\xFF'));
    r = RunCli("decode " + Path("short.img") + " " + Path("x.cfg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("a device image is 512 bytes, this file has 511"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Path("x.cfg")));

    Write(Path("bad.cfg"), Cp("/Кодировка\nHDB-3\n"));
    r = RunCli("encode " + Path("bad.cfg") + " " + Path("bad.img"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vmtr-cli: Value \"HDB-3\" of Кодировка is none of its choices\n");
    EXPECT_FALSE(fs::exists(Path("bad.img")));

    std::string big = Cp("/Дополнительно\n");
    for (int i = 0; i < 449; ++i) big += "11\n";
    Write(Path("big.cfg"), big);
    r = RunCli("encode " + Path("big.cfg") + " " + Path("big.img"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vmtr-cli: Extra records take 449 bytes; the image holds at most 448\n");

    std::string kits = Cp("/Комплекты\n");
    for (int i = 0; i < 31; ++i) kits += Cp("ИК\n");
    Write(Path("kits.cfg"), kits);
    r = RunCli("encode " + Path("kits.cfg") + " " + Path("k.img"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vmtr-cli: List index out of bounds (31)\n");
}
