// Saving and reading files as a careless, unlucky or hostile user would:
// protected files, device nodes, links, long names, size limits and endless
// inputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "cfgfile/config.h"
#include "image/image.h"
#include "machine_needs.h"
#include "os/fd.h"
#include "pty_helpers.h"
#include "run_command.h"
#include "test_files.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

bool IsRoot() { return ::geteuid() == 0; }

// Makes a root process nobody, so that file modes bind it; false when
// that fails.
bool BecomeNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

// Runs `action` in a forked child and returns the text it answers, or how
// the child died. With `unprivileged`, a root test process drops to nobody
// in the child first; any other user stays itself. SIGXFSZ has its default
// action in the child.
std::string InChild(bool unprivileged, const std::function<std::string()>& action) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_DFL);
        std::string answer;
        if (unprivileged && IsRoot() && !BecomeNobody())
            answer = "could not become nobody";
        else
            try {
                answer = action();
            } catch (const std::exception& e) {
                answer = e.what();
            }
        (void)WriteAll(fds[1], {reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = ReadSome(fds[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return answer;
}

std::string Saved(const std::string& path) {
    SaveConfig(path, StartParams());
    return "saved";
}

// The same under a file size limit of 100 bytes, less than any configuration.
std::string SavedUnderSizeLimit(const std::string& path) {
    struct rlimit small {100, 100};
    ::setrlimit(RLIMIT_FSIZE, &small);
    return Saved(path);
}

class FileSafety : public TempFolderTest {
protected:
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static fs::file_type TypeOf(const std::string& path) { return fs::symlink_status(path).type(); }
};

const std::string kStartFile = ConfigText(StartParams());

}  // namespace

TEST_F(FileSafety, AProtectedFileIsRefusedAndLeftAlone) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsUsersApart("to be refused by a file's mode"));
    // The folder lets the user rename over the file; the file's own mode
    // says no, and that is what counts.
    const std::string path = Path("f.cfg");
    const std::string answer = InChild(true, [&] {
        WriteFile(path, "known good");
        ::chmod(path.c_str(), 0444);
        return Saved(path);
    });
    EXPECT_EQ(answer, "File access denied");
    EXPECT_EQ(Contents(path), "known good");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(Names(), std::vector<std::string>{"f.cfg"});
}

TEST_F(FileSafety, TheNewFileKeepsOwnerGroupAndMode) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsRoot("to give the file to another user"));
    const std::string path = Path("theirs.cfg");
    WriteFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SaveConfig(path, StartParams());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Contents(path), kStartFile);
}

TEST_F(FileSafety, AWritableFileInAClosedFolderIsWrittenInPlace) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsUsersApart("to be refused by a folder's mode"));
    // The user may write the file but make nothing beside it: the file is
    // written directly, a new file there is refused.
    const std::string inner = Path("closed");
    fs::create_directory(inner);
    const std::string path = inner + "/mine.cfg";
    WriteFile(path, "old");
    if (IsRoot()) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(inner.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(inner.c_str(), 0555), 0);
    }
    // A file size limit that would cut it short refuses the save before the
    // file is touched.
    EXPECT_EQ(InChild(true, [&] { return SavedUnderSizeLimit(path); }), InOutErrorText(EFBIG));
    EXPECT_EQ(Contents(path), "old");
    EXPECT_EQ(InChild(true, [&] { return Saved(path); }), "saved");
    EXPECT_EQ(Contents(path), kStartFile);
    EXPECT_EQ(InChild(true, [&] { return Saved(inner + "/new.cfg"); }), "File access denied");
    ::chmod(inner.c_str(), 0777);
    EXPECT_EQ(std::distance(fs::directory_iterator(inner), fs::directory_iterator{}), 1);
}

// The check made before a long read answers as saving would, writes
// nothing, and asks about the file a link leads to. The user may write
// closed/mine.cfg but make nothing in closed/.
TEST_F(FileSafety, TheCheckBeforeSavingAnswersAsSavingDoes) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsUsersApart("to be refused by files' and folders' modes"));
    const std::string closed = Path("closed");
    fs::create_directory(closed);
    WriteFile(closed + "/mine.cfg", "old");
    WriteFile(Path("protected.cfg"), "old");
    ::chmod(Path("protected.cfg").c_str(), 0444);
    fs::create_symlink(closed + "/mine.cfg", dir / "to-mine.cfg");
    fs::create_symlink(closed + "/new.cfg", dir / "to-new.cfg");
    if (IsRoot()) {
        ASSERT_EQ(::chown((closed + "/mine.cfg").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
    }
    struct Case {
        std::string path, answer;
    };
    const std::string accepted = "accepted", denied = "File access denied";
    const Case cases[] = {
        {closed + "/mine.cfg", accepted},  {Path("to-mine.cfg"), accepted},      {Path("open.cfg"), accepted},
        {closed + "/new.cfg", denied},     {Path("to-new.cfg"), denied},         {Path("protected.cfg"), denied},
        {dir.string(), denied},            {"/nonexistent/x.cfg", "Invalid filename"},
    };
    auto tree = [&] {
        std::string listing;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            listing += entry.path().string() + "=" + (entry.is_regular_file() ? Contents(entry.path()) : "") + "\n";
        return listing;
    };
    // What `act` answers for `path`, as the unprivileged user.
    auto answer = [&](void (*act)(const std::string&), const std::string& path) {
        return InChild(true, [&] {
            act(path);
            return accepted;
        });
    };
    const std::string before = tree();
    for (const Case& c : cases) EXPECT_EQ(answer(CheckReplaceable, c.path), c.answer) << c.path;
    EXPECT_EQ(tree(), before);

    // vmtr-cli read checks its output before it opens the port: a refusal
    // names the file, an accepted file gets as far as the missing port.
    const std::string noPort = "vmtr-cli: Error opening port /nonexistent/tty: /nonexistent/tty does not exist\n";
    const ReachableCopy cli(VMTR_CLI);
    for (const Case& c : {cases[0], cases[4]}) {
        // The other user's journal is not the test's.
        const std::string read = "VMTR_JOURNAL=off " + cli.Path() + " read " + c.path + " --port /nonexistent/tty";
        EXPECT_EQ(InChild(true, [&] { return RunCommand(read).out; }),
                  c.answer == accepted ? noPort : "vmtr-cli: " + c.path + ": " + c.answer + "\n")
            << c.path;
    }

    auto save = [](const std::string& path) { Saved(path); };
    for (const Case& c : cases) EXPECT_EQ(answer(save, c.path), c.answer) << c.path;
}

TEST_F(FileSafety, DeviceNodesAreWrittenInPlaceNeverReplaced) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsRoot("to make device nodes"));
    struct Case {
        const char* name;
        unsigned minor;
        const char* answer;
    };
    // Minor 3 is the null device, 7 the full one, whose writes fail.
    const Case cases[] = {{"null", 3, "saved"}, {"full", 7, "I/O error 28: No space left on device"}};
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, c.minor)), 0) << std::strerror(errno);
        EXPECT_EQ(InChild(false, [&] { return Saved(path); }), c.answer) << c.name;
        EXPECT_EQ(TypeOf(path), fs::file_type::character) << c.name;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"full", "null"}));
}

TEST_F(FileSafety, AFifoIsWrittenToItsReaderOrRefused) {
    const std::string path = Path("pipe.cfg");
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    // Without a reader the save ends at once instead of waiting for one,
    // and says why.
    const std::string noReader = path + " is a FIFO that nothing reads from";
    EXPECT_EQ(InChild(false, [&] { return Saved(path); }), noReader);
    EXPECT_EQ(TypeOf(path), fs::file_type::fifo);

    std::string received;
    std::thread reader([&] {
        UniqueFd fd(::open(path.c_str(), O_RDONLY));
        char chunk[4096];
        for (ssize_t n; (n = ReadSome(fd.get(), chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<size_t>(n));
    });
    std::string answer;
    for (int attempt = 0; attempt < 500; ++attempt) {  // until the reader has opened its end
        answer = InChild(false, [&] { return Saved(path); });
        if (answer != noReader) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_EQ(answer, "saved");
    EXPECT_EQ(received, kStartFile);
    EXPECT_EQ(TypeOf(path), fs::file_type::fifo);
}

TEST_F(FileSafety, ASocketIsRefused) {
    const std::string path = Path("sock");
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(InChild(false, [&] { return Saved(path); }), "File access denied");
    EXPECT_EQ(TypeOf(path), fs::file_type::socket);
}

TEST_F(FileSafety, LinksAreFollowedAndDanglingOnesCreateTheirTarget) {
    fs::create_directory(dir / "sub");
    WriteFile(Path("sub/real.cfg"), "old");
    fs::create_symlink("sub/real.cfg", dir / "to-real");          // an existing file
    fs::create_symlink("sub/new.cfg", dir / "dangling");          // relative, to the link's folder
    fs::create_symlink(dir / "sub/abs.cfg", dir / "absolute");    // absolute
    fs::create_symlink("dangling", dir / "chain");                 // a link to a dangling link
    fs::create_symlink("../sub/chained.cfg", dir / "sub/hop");
    fs::create_symlink("sub/hop", dir / "two-hops");
    struct Case {
        const char* link;
        const char* file;
    };
    const Case cases[] = {{"to-real", "sub/real.cfg"}, {"dangling", "sub/new.cfg"},
                          {"absolute", "sub/abs.cfg"},  {"two-hops", "sub/chained.cfg"},
                          {"chain", "sub/new.cfg"}};
    for (const Case& c : cases) {
        fs::remove(Path(c.file));
        EXPECT_EQ(InChild(false, [&] { return Saved(Path(c.link)); }), "saved") << c.link;
        EXPECT_EQ(TypeOf(Path(c.link)), fs::file_type::symlink) << c.link;
        EXPECT_EQ(Contents(Path(c.file)), kStartFile) << c.link;
    }

    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    EXPECT_EQ(InChild(false, [&] { return Saved(Path("loop-a")); }), InOutErrorText(ELOOP));
    EXPECT_EQ(TypeOf(Path("loop-a")), fs::file_type::symlink);
    EXPECT_EQ(TypeOf(Path("loop-b")), fs::file_type::symlink);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator{}), 5);
}

TEST_F(FileSafety, NamesUpToTheFileSystemLimitAreSaved) {
    const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    for (long length : {248L, nameMax}) {
        const std::string name(static_cast<size_t>(length - 4), 'n');
        const std::string path = Path(name + ".cfg");
        EXPECT_EQ(InChild(false, [&] { return Saved(path); }), "saved") << length;
        EXPECT_EQ(Contents(path), kStartFile) << length;
        SaveConfig(path, StartParams());  // over an existing file too
        EXPECT_EQ(Names(), std::vector<std::string>{name + ".cfg"}) << length;
        fs::remove(path);
    }
}

TEST_F(FileSafety, AFileSizeLimitFailsTheSaveAndLeavesNoTemporaryFile) {
    // SIGXFSZ has its default action, which ends the process.
    const std::string path = Path("keep.cfg");
    WriteFile(path, "old");
    EXPECT_EQ(InChild(false, [&] { return SavedUnderSizeLimit(path); }), InOutErrorText(EFBIG));
    EXPECT_EQ(Contents(path), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"keep.cfg"});

    // The same through the command-line tool, writing a new file.
    WriteFile(Path("zero.bin"), std::string(512, '\0'));
    CommandResult r = RunCommand("ulimit -f 1; " + std::string(VMTR_CLI) + " decode " + Path("zero.bin") + " " + Path("n.cfg"));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "vmtr-cli: " + Path("n.cfg") + ": I/O error 27: File too large\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"keep.cfg", "zero.bin"}));
}

TEST_F(FileSafety, EndlessInputsEndWithAnError) {
    const std::string tooLarge = ConfigTooLarge().what();
    ParamTable t = StartParams();
    auto loadError = [&](const std::string& path) {
        try {
            LoadConfig(path, t);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("loaded");
    };
    EXPECT_EQ(loadError("/dev/zero"), tooLarge);

    // A FIFO whose writer never stops.
    const std::string fifo = Path("endless.cfg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        UniqueFd fd(::open(fifo.c_str(), O_WRONLY));
        const std::string lines(4096, '\n');
        while (WriteAll(fd.get(), {reinterpret_cast<const uint8_t*>(lines.data()), lines.size()}) == lines.size()) {
        }
    });
    EXPECT_EQ(loadError(fifo), tooLarge);
    writer.join();
    std::signal(SIGPIPE, oldPipe);
    EXPECT_EQ(t, StartParams());

    // An image is read to one byte past its size, however long the input.
    EXPECT_EQ(ReadFileUpTo("/dev/zero", 512).size(), 513u);
    fs::create_symlink("/dev/zero", dir / "zero.cfg");
    CommandResult r = RunCli("show " + Path("zero.cfg"));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "vmtr-cli: " + Path("zero.cfg") + ": " + tooLarge + "\n");
    r = RunCli("show /dev/zero");
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.out.find("a device image is 512 bytes, this file has more"), std::string::npos) << r.out;
}

// In a sticky folder that every user may write, another user can plant a
// link under the name a save will use. Such a link is followed only where
// the kernel's protected-symlinks rule follows it: when the one saving, or
// the folder's owner, owns it.
TEST_F(FileSafety, PlantedLinksInSharedFoldersAreNotFollowed) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsRoot("to own links as another user"));
    const std::string shared = Path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = Path("victim.cfg");
    struct Case {
        uid_t folderOwner, linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {0, kNobody, false},        // planted by another user: refused, for root too
        {0, 0, true},               // the caller's own link
        {kNobody, kNobody, true},   // the folder's owner made it
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        WriteFile(victim, "precious");
        const std::string link = shared + "/site.cfg";
        fs::remove(link);
        fs::create_symlink(victim, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        const std::string refusal = link + " is another user's link in a folder that every user may write: it is "
                                           "not followed, since whoever made it would choose which file this save "
                                           "replaces";
        const std::string answer = c.followed ? "accepted" : refusal;
        EXPECT_EQ(InChild(false, [&] {
                      CheckReplaceable(link);
                      return std::string("accepted");
                  }),
                  answer)
            << c.linkOwner;
        EXPECT_EQ(InChild(false, [&] { return Saved(link) == "saved" ? "accepted" : "?"; }), answer) << c.linkOwner;
        EXPECT_EQ(Contents(victim), c.followed ? kStartFile : "precious") << c.linkOwner;
        EXPECT_EQ(TypeOf(link), fs::file_type::symlink);
    }
}

namespace {

// Fills the file system that `mount` puts on `disk` (in a mount namespace
// of a child's own, gone when it ends), then, as nobody, saves `larger`
// over two files of nobody's that hold `old`: one in a folder that takes no
// new file, which only writing in place can save, and one replaced through
// a new file. Returns, for each, what the save said and what the file then
// holds; or "no mount: ..." when the child could not mount.
std::string SavesOnAFullDisk(const std::string& disk, const std::function<std::string()>& mount,
                             const std::string& old, const std::string& larger) {
    fs::create_directory(disk);
    const std::string closed = disk + "/closed", inPlace = closed + "/mine.cfg", replaced = disk + "/open.cfg";
    return InChild(false, [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("no mount: ") + std::strerror(errno);
        if (const std::string failed = mount(); !failed.empty()) return "no mount: " + failed;
        fs::create_directory(closed);
        WriteFile(inPlace, old);
        WriteFile(replaced, old);
        if (::chown(inPlace.c_str(), kNobody, kNobody) != 0 || ::chown(replaced.c_str(), kNobody, kNobody) != 0)
            return "chown failed";
        {
            std::ofstream filler(disk + "/filler", std::ios::binary);
            const std::string page(4096, 'f');
            while (filler.write(page.data(), page.size()) && filler.flush()) {
            }
        }
        if (!BecomeNobody()) return "could not become nobody";
        std::string seen;
        for (const std::string& path : {inPlace, replaced}) {
            try {
                ReplaceWholeFile(path, larger);
                seen += "saved";
            } catch (const std::exception& e) {
                seen += e.what();
            }
            seen += " / " + Contents(path) + "\n";
        }
        return seen;
    });
}

}  // namespace

// A file that only writing in place can save keeps its old content when
// the disk is full: the new size is reserved before the first byte changes.
// So does a file replaced through a new one.
TEST_F(FileSafety, AFullDiskLeavesTheOldContent) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsRoot("to mount a small file system"));
    SKIP_UNLESS_MACHINE_HAS(test::NeedsPrivateMounts("for a small file system"));
    const std::string disk = Path("disk");
    const std::string larger(3 * 4096, '7');  // more pages than "old" holds
    const std::string answer = SavesOnAFullDisk(
        disk,
        [&]() -> std::string {
            if (::mount("vmtr-test", disk.c_str(), "tmpfs", 0, "size=64k,mode=0777") == 0) return "";
            return std::strerror(errno);
        },
        "old", larger);
    SKIP_UNLESS_MACHINE_HAS(answer.starts_with("no mount") ? answer : "");
    const std::string kept = "I/O error 28: No space left on device / old\n";
    EXPECT_EQ(answer, kept + kept);
}

// The same on ext4 with blocks of 1 KB, where a reservation that fails
// partway has already grown the file by what it got: the file is left as
// it was, its size included.
TEST_F(FileSafety, AFullExt4DiskLeavesTheFileAsItWas) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsRoot("to mount a small file system"));
    SKIP_UNLESS_MACHINE_HAS(test::NeedsPrivateMounts("for a small file system"));
    const std::string disk = Path("disk"), image = Path("ext4.img");
    const std::string larger(3 * 1024 + 100, '7');  // more blocks than the old file holds
    const std::string answer = SavesOnAFullDisk(
        disk,
        [&]() -> std::string {
            const CommandResult made = RunCommand("truncate -s 2M " + image + " && mkfs.ext4 -q -F -b 1024 -m 0 " +
                                                  image + " && mount -o loop " + image + " " + disk + " && chmod 0777 " +
                                                  disk);
            return made.status == 0 ? "" : made.out + " (mkfs.ext4 comes with e2fsprogs: bash scripts/install-deps)";
        },
        kStartFile, larger);
    SKIP_UNLESS_MACHINE_HAS(answer.starts_with("no mount") ? answer : "");
    const std::string kept = "I/O error 28: No space left on device / " + kStartFile + "\n";
    EXPECT_EQ(answer, kept + kept);
}

// A file shared through an ACL or marked with extended attributes keeps
// them: the other user may still write it after a save.
TEST_F(FileSafety, TheNewFileKeepsTheAclAndAttributes) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsUsersApart("to save as the user whom the ACL lets in"));
    const std::string path = Path("shared.cfg");
    WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    if (::setxattr(path.c_str(), "user.vmtr.note", "site 7", 6, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes: " << std::strerror(errno);
    CommandResult r = RunCommand("setfacl -m u:nobody:rw " + path);
    ASSERT_EQ(r.status, 0) << r.out << " (setfacl comes with the acl package: bash scripts/install-deps)";
    auto acl = [&] { return RunCommand("getfacl --omit-header --absolute-names " + path).out; };
    const std::string before = acl();
    ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;

    SaveConfig(path, StartParams());
    EXPECT_EQ(Contents(path), kStartFile);
    EXPECT_EQ(acl(), before);
    char note[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.vmtr.note", note, sizeof note), 6);
    EXPECT_STREQ(note, "site 7");
    if (IsRoot()) {
        EXPECT_EQ(InChild(true, [&] { return Saved(path); }), "saved");  // nobody, whom the ACL lets in
    }
}

// A sticky folder lets only the file's or the folder's owner rename over a
// file; a file that the user may write is then written in place, as any
// editor would write it, rather than refused.
TEST_F(FileSafety, AWritableFileInAStickyFolderIsSavedInPlace) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsRoot("to leave a file of another user in a sticky folder"));
    const std::string shared = Path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    struct Case {
        mode_t mode;
        std::string answer, content;
    };
    const Case cases[] = {{0666, "saved", kStartFile}, {0644, "File access denied", "old"}};
    for (const Case& c : cases) {
        const std::string path = shared + "/roots.cfg";
        WriteFile(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(InChild(true, [&] { return Saved(path); }), c.answer) << c.mode;
        EXPECT_EQ(Contents(path), c.content) << c.mode;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator{}), 1);
    }
}

// The temporary file's name begins with a dot, so that a save killed hard
// leaves nothing in the user's view of the folder.
TEST_F(FileSafety, TheTemporaryFileIsHidden) {
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.c_str(), IN_CREATE), 0);
    SaveConfig(Path("site.cfg"), StartParams());  // a new file
    SaveConfig(Path("site.cfg"), StartParams());  // and over it
    std::vector<std::string> created;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            created.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    ASSERT_EQ(created.size(), 2u);
    for (const std::string& name : created) EXPECT_TRUE(name.starts_with(".site.cfg.")) << name;
    EXPECT_EQ(Names(), std::vector<std::string>{"site.cfg"});
}

// A terminal or serial port is never taken for a file, in either direction,
// and nothing reaches its line; the null device still is one.
TEST_F(FileSafety, TerminalsAreNeverFiles) {
    Pty pty;
    UniqueFd held(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY));  // no hang-up when others close it
    ASSERT_TRUE(held.valid());
    const std::string refused = pty.SlavePath() + " is a terminal or serial port, not a file";
    auto answer = [](const std::function<void()>& act) {
        try {
            act();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("done");
    };
    for (const std::string& path : {pty.SlavePath(), std::string("/dev/null")}) {
        const std::string expected = path == "/dev/null" ? "done" : refused;
        EXPECT_EQ(answer([&] { ReadFileUpTo(path, 100); }), expected);
        EXPECT_EQ(answer([&] { CheckReplaceable(path); }), expected);
        EXPECT_EQ(answer([&] { ReplaceWholeFile(path, kStartFile); }), expected);
    }
    pollfd line{pty.Master(), POLLIN, 0};
    EXPECT_EQ(::poll(&line, 1, 0), 0) << "bytes reached the line";
}

// A serial port is told from what the kernel lists of its device, never by
// opening it (that would raise its modem lines): a USB adapter
// (/dev/ttyUSB*), an ACM modem and the /dev/serial/by-id links that lead to
// them are terminals; the null device and a device the kernel does not list
// are not said to be. The nodes lie in the test's folder and the kernel's
// lists in a made-up /sys, so that no real device is touched.
TEST_F(FileSafety, SerialPortsAreToldFromWhatTheKernelLists) {
    const std::string root = Path("machine");
    const auto listed = [&](const std::string& device, const std::string& subsystem) {
        fs::create_directories(root + "/sys/dev/char/" + device);
        fs::create_symlink("../../../../class/" + subsystem, root + "/sys/dev/char/" + device + "/subsystem");
    };
    listed("188:0", "tty");  // ttyUSB0
    listed("166:0", "tty");  // ttyACM0
    listed("1:3", "mem");    // null
    struct Case {
        std::string name;
        unsigned major, minor;
        std::optional<bool> terminal;
    };
    const Case cases[] = {
        {"ttyUSB0", 188, 0, true}, {"ttyACM0", 166, 0, true}, {"null", 1, 3, false}, {"unlisted", 240, 7, std::nullopt}};
    for (const Case& c : cases) {
        if (::mknod(Path(c.name).c_str(), S_IFCHR | 0600, ::makedev(c.major, c.minor)) != 0) {
            SKIP_UNLESS_MACHINE_HAS("needs root (CAP_MKNOD) to make device nodes: mknod: " + std::string(std::strerror(errno)));
        }
    }
    fs::create_directories(Path("serial/by-id"));
    fs::create_symlink("../../ttyUSB0", Path("serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
    for (const Case& c : cases) EXPECT_EQ(ListedAsTerminal(Path(c.name), root), c.terminal) << c.name;
    EXPECT_EQ(ListedAsTerminal(Path("serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"), root), true);
    WriteFile(Path("site.cfg"), kStartFile);
    EXPECT_EQ(ListedAsTerminal(Path("site.cfg"), root), false);
    EXPECT_EQ(ListedAsTerminal(Path("missing.cfg"), root), false);

    // The refusal every named file goes through, on this machine's own
    // lists: a pseudo-terminal, and a by-id link that leads to it.
    Pty pty;
    fs::create_symlink(pty.SlavePath(), Path("serial/by-id/usb-Maker_UART-if00-port0"));
    for (const std::string& path : {pty.SlavePath(), Path("serial/by-id/usb-Maker_UART-if00-port0")})
        for (FileUse use : {FileUse::Read, FileUse::Write, FileUse::WriteOrDiscard})
            EXPECT_EQ(ErrorText([&] { RefuseDeviceName(path, use); }), path + " is a terminal or serial port, not a file");
    EXPECT_EQ(ErrorText([&] { RefuseDeviceName("/dev/null", FileUse::WriteOrDiscard); }), "(no error)");
    EXPECT_EQ(ErrorText([&] { RefuseDeviceName("COM2.img", FileUse::Write); }), "(no error)");
}

// A FIFO that nothing writes to ends a read at once, with an error: the
// window would freeze waiting for a writer.
TEST_F(FileSafety, AFifoWithoutWriterIsAnErrorAtOnce) {
    const std::string fifo = Path("pipe.cfg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string refused = fifo + " is a FIFO that nothing writes to";
    ParamTable t = StartParams();
    EXPECT_EQ(InChild(false, [&] {
                  LoadConfig(fifo, t);
                  return "loaded";
              }),
              refused);
    EXPECT_EQ(InChild(false, [&] {
                  ReadImageFile(fifo);
                  return "read";
              }),
              refused);
    CommandResult r = RunCli("show " + fifo);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "vmtr-cli: " + refused + "\n");
}
