// The update flow on a fake transport in a temporary folder, and the real transport
// against listeners on 127.0.0.1 only.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/ui/zip_writer.h"
#include "ui/update.h"

namespace {

// What FakeTransport serves. SetUp resets the other three globals but not this one, so a test must
// assign g_list before it runs the update.
std::string g_list;
std::string g_archive;
bool g_list_ok = true;
int g_archive_requests = 0;

// A release list with a single release and a single asset. The tag also goes into the download
// address, and it is pasted in without JSON escaping.
std::string ListWith(const std::string& tag) {
  return "[{\"tag_name\":\"" + tag + "\",\"draft\":false,\"assets\":[{\"browser_download_url\":" +
         "\"https://example.invalid/" + tag + "/QRVNE.zip\"}]}]";
}

// Stands in for the network: the release-list query gets g_list, any other address gets g_archive.
// A body over the cap is refused before out is touched.
bool FakeTransport(const wchar_t* url, size_t cap, std::vector<uint8_t>* out) {
  const std::wstring u(url);
  const std::string& body = u.find(L"/releases?per_page=30") != std::wstring::npos ? g_list : g_archive;
  // Comparing addresses tells which body was picked even when both strings hold the same text.
  if (&body == &g_list && !g_list_ok) return false;
  // Counted before the cap check, so a refused download still counts as a request.
  if (&body == &g_archive) ++g_archive_requests;
  if (body.size() > cap) return false;
  out->assign(body.begin(), body.end());
  return true;
}

// Lets the running file move to .old but refuses the move of .new into its place, which leaves the
// swap half done.
bool FailNewRename(const wchar_t* from, const wchar_t* to) {
  const std::wstring f(from);
  // The length test comes first because compare throws when its start position lies past the end
  // of the string.
  if (f.size() > 4 && f.compare(f.size() - 4, 4, L".new") == 0) return false;
  return UpdateRenameReplacing(from, to);
}

std::string Status() {
  char text[UPDATE_STATUS_CAPACITY];
  UpdateGetStatus(text, sizeof(text));
  return text;
}

// Folders count as existing too, and any failure to read the attributes reads as absent.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = child::MakeTempFolder(L"updater");
    exe_ = folder_ + L"\\QRVNE.exe";
    ASSERT_TRUE(child::WriteFile(exe_, "the running build"));
    g_list_ok = true;
    g_archive_requests = 0;
    g_archive.clear();
  }
  // Besides the old content, this demands that neither a .new nor a .old file is left behind.
  void ExpectUntouched() {
    EXPECT_EQ(child::ReadFile(exe_), "the running build");
    EXPECT_FALSE(Exists(exe_ + L".new"));
    EXPECT_FALSE(Exists(exe_ + L".old"));
  }
  std::wstring folder_, exe_;
};

// Cases that must stop at the release list. In the "older" row the list offers 1.0.0 while the
// status names 1.0.1, so the tag shown there is not taken from the list.
TEST_F(UpdateFlow, StepsThatEndEarly) {
  struct Case {
    const char* what;
    std::string list;
    bool list_ok;
    const char* status;
  } cases[] = {
      {"not 200", "[]", false, "Could not reach GitHub"},
      {"no release", "[]", true, "No netplay release found yet"},
      {"only other lines", ListWith("other-v9.0.1"), true, "No netplay release found yet"},
      {"already latest", ListWith("netplay-v1.0.1"), true, "Already on the latest netplay release (netplay-v1.0.1)"},
      {"older", ListWith("netplay-v1.0.0"), true, "Already on the latest netplay release (netplay-v1.0.1)"},
  };
  for (const Case& c : cases) {
    g_list = c.list;
    g_list_ok = c.list_ok;
    UpdateCheckRunOn(exe_.c_str(), FakeTransport);
    EXPECT_EQ(Status(), c.status) << c.what;
    // The counter is not reset between rows, so one archive request would fail this row and those
    // after it.
    EXPECT_EQ(g_archive_requests, 0) << c.what;
    ExpectUntouched();
  }
}

TEST_F(UpdateFlow, SwapLeavesOldAndNoNew) {
  const std::string image = zipfix::TinyX64Image("version 1.0.5");
  g_list = ListWith("netplay-v1.0.5");
  // The readme comes first, so taking the first entry instead of looking up the name would fail.
  g_archive = zipfix::Write({{"readme.txt", "r"}, {"QRVNE.exe", image}});
  UpdateCheckRunOn(exe_.c_str(), FakeTransport);
  EXPECT_EQ(Status(), "Updated to netplay-v1.0.5. Restart the game to use it.");
  EXPECT_EQ(child::ReadFile(exe_), image);
  // After a successful swap the previous build stays beside the new one as .old.
  EXPECT_EQ(child::ReadFile(exe_ + L".old"), "the running build");
  EXPECT_FALSE(Exists(exe_ + L".new"));
}

TEST_F(UpdateFlow, BadArchivesLeaveTheExecutable) {
  struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"no QRVNE.exe", zipfix::Write({{"bin/QRVNE.exe", zipfix::TinyX64Image("x")}})},
      {"not a program", zipfix::Write({{"QRVNE.exe", "#!/bin/sh\nrm -rf /\n" + std::string(100, ' ')}})},
      {"a 32-bit program", [] {
         // Takes a valid x64 image and changes only its machine field to 0x014C, so the refusal
         // comes from the architecture.
         std::string i386 = zipfix::TinyX64Image("x");
         i386[0x44] = 0x4C;
         i386[0x45] = 0x01;
         return zipfix::Write({{"QRVNE.exe", i386}});
       }()},
      {"bad CRC", zipfix::Write({{"QRVNE.exe", zipfix::TinyX64Image("x"), 0, 0, 1}})},
      {"not an archive", "PK"},
  };
  // A tag newer than the running build is needed to get past the list and reach the archive.
  g_list = ListWith("netplay-v1.0.5");
  // The rows share one folder, so a leftover file from one row also shows up in the next.
  for (const Case& c : cases) {
    g_archive = c.archive;
    UpdateCheckRunOn(exe_.c_str(), FakeTransport);
    EXPECT_EQ(Status(), "Update to netplay-v1.0.5 failed") << c.what;
    ExpectUntouched();
  }
}

TEST_F(UpdateFlow, FailedSecondRenameRestores) {
  g_list = ListWith("netplay-v1.0.5");
  g_archive = zipfix::Write({{"QRVNE.exe", zipfix::TinyX64Image("x")}});
  // The rename function is passed in, so the failure comes at a chosen step while the other
  // renames really happen.
  UpdateCheckRunOn(exe_.c_str(), FakeTransport, FailNewRename);
  EXPECT_EQ(Status(), "Update to netplay-v1.0.5 failed");
  ExpectUntouched();
}

// Runs a helper program under the game's file name so that it replaces its own file during the
// run. Windows lets a running executable be renamed but not overwritten, which is why this needs a
// real process.
TEST(UpdateFlowChild, SwapsItselfWhileRunning) {
  const std::wstring folder = child::MakeTempFolder(L"updater_self");
  const std::wstring source = child::ExecutableFolder() + L"\\updater_swap_child.exe";
  ASSERT_TRUE(child::CopyInto(source, folder, L"QRVNE.exe"));
  // Read before the run, because afterwards this path holds the new build.
  const std::string original = child::ReadFile(folder + L"\\QRVNE.exe");
  const child::Result result = child::Run(folder + L"\\QRVNE.exe", folder);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0u) << result.output;
  EXPECT_NE(result.output.find("Updated to netplay-v1.0.7. Restart the game to use it."), std::string::npos)
      << result.output;
  // The helper's transport builds its archive from the same marker text, so the bytes must match
  // exactly.
  EXPECT_EQ(child::ReadFile(folder + L"\\QRVNE.exe"), zipfix::TinyX64Image("swapped by itself"));
  EXPECT_EQ(child::ReadFile(folder + L"\\QRVNE.exe.old"), original);
  EXPECT_FALSE(Exists(folder + L"\\QRVNE.exe.new"));
}

// ---- The real transport against loopback listeners --------------------------------------

struct Listener {
  SOCKET socket = INVALID_SOCKET;
  int port = 0;
  std::thread thread;
  // The socket closes before the join: that makes a waiting accept fail, so the thread can end.
  // Joining first could wait forever.
  ~Listener() {
    if (socket != INVALID_SOCKET) closesocket(socket);
    if (thread.joinable()) thread.join();
  }
};

// Opens a listener on a free loopback port. On failure the socket stays in the struct, and its
// destructor closes it.
bool Listen(Listener* l) {
  l->socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (l->socket == INVALID_SOCKET) return false;
  sockaddr_in address{};
  // The port is left at 0, which lets the system choose one; getsockname then reads back the
  // choice.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  if (bind(l->socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(l->socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 || listen(l->socket, 4) != 0) {
    return false;
  }
  l->port = ntohs(address.sin_port);
  return true;
}

// Keeps Winsock started for the length of a test. Listeners local to a test body are destroyed
// before TearDown calls WSACleanup.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
  static bool Get(const std::wstring& url) {
    std::vector<uint8_t> body;
    return UpdateHttpsGet(url.c_str(), UPDATE_RELEASE_LIST_CAP, &body);
  }
};

TEST_F(Loopback, RefusedPort) {
  int port = 0;
  {
    // The inner scope closes the listener, so the port just handed out has nobody listening when
    // the request is made.
    Listener l;
    ASSERT_TRUE(Listen(&l));
    port = l.port;
  }
  EXPECT_FALSE(Get(L"https://127.0.0.1:" + std::to_wstring(port) + L"/repos/a/b/releases?per_page=30"));
}

TEST_F(Loopback, PlainHttpListener) {
  Listener l;
  ASSERT_TRUE(Listen(&l));
  // Answers every connection with a plain 200, as a server without TLS would.
  l.thread = std::thread([socket = l.socket] {
    // Serves at most four connections and ends earlier when accept fails, as it does once the
    // socket is closed.
    for (int i = 0; i < 4; ++i) {
      SOCKET peer = accept(socket, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      char buffer[4096];
      // Takes in whatever the client sent first; the content does not matter to the reply.
      recv(peer, buffer, sizeof(buffer), 0);
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
      // One byte less than the array, so the string's terminator is not sent.
      send(peer, reply, sizeof(reply) - 1, 0);
      closesocket(peer);
    }
  });
  const std::wstring where = L"127.0.0.1:" + std::to_wstring(l.port) + L"/releases";
  // The client opens with a TLS handshake and gets plain text back, so no session comes about.
  EXPECT_FALSE(Get(L"https://" + where));
  // Without TLS the request is never made.
  EXPECT_FALSE(Get(L"http://" + where));
  // Ends the thread's accept. Marking the socket invalid stops the destructor from closing the
  // handle again, while it still joins the thread.
  closesocket(l.socket);
  l.socket = INVALID_SOCKET;
}

TEST_F(Loopback, SelfSignedTlsListener) {
  const char* port = std::getenv("QRVNE_TEST_TLS_PORT");
  // An unset or empty variable skips the test instead of failing it.
  if (!port || !*port) GTEST_SKIP() << "no TLS listener (tests/ui/with_tls_listener.sh starts one)";
  std::wstring wide;
  // Widening one char at a time is enough for a port number, which is plain ASCII digits.
  for (const char* c = port; *c; ++c) wide.push_back(static_cast<wchar_t>(*c));
  // The connection must fail on the certificate, whether the host is given by address or by name.
  EXPECT_FALSE(Get(L"https://127.0.0.1:" + wide + L"/repos/a/b/releases?per_page=30"));
  EXPECT_FALSE(Get(L"https://localhost:" + wide + L"/"));
}

}  // namespace
