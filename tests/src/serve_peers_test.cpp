// The real program in serve mode against peers that have not shown its token.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/paths.hpp"
#include "tests/support/program.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;

// Thirty-two connections announce a 64 MiB body each on the paths that need no token, and send what they
// can of it: each is refused from its head, with no "100 Continue", and the program never holds the bodies.
TEST(ServePeers, BodiesWithoutTheTokenAreRefusedFromTheirHeads) {
  if (!stdfs::is_regular_file(stdfs::path(qm::test::binary_dir()) / "quivermantle")) {
    GTEST_SKIP() << "build/quivermantle is not built";
  }
  qm::test::TempDir temp;
  qm::test::ProgramOptions options;
  options.env = {{"XDG_DATA_HOME", (temp.path() / "data").string()}};
  qm::test::ServeProgram program(options);
  ASSERT_TRUE(program.started()) << program.err();
  const auto port = static_cast<std::uint16_t>(std::stoi(program.base_url().substr(program.base_url().rfind(':') + 1)));
  const long before = qm::test::process_status_kib(program.pid(), "VmRSS");
  ASSERT_GT(before, 0);

  struct Head {
    const char* request_line;
    int status;
  };
  const Head heads[] = {{"POST / HTTP/1.1", 405},
                        {"PUT /assets/x.js HTTP/1.1", 405},
                        {"POST /ipc/bridge.js HTTP/1.1", 405},
                        {"GET /settings HTTP/1.1", 413}};
  constexpr std::size_t kAnnounced = std::size_t{64} << 20;
  std::vector<std::unique_ptr<qm::test::RawPeer>> peers;
  for (int i = 0; i < 32; ++i) {
    const Head& head = heads[i % 4];
    auto& peer = peers.emplace_back(std::make_unique<qm::test::RawPeer>(port));
    peer->send(std::string(head.request_line) + "\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Length: " + std::to_string(kAnnounced) + "\r\nExpect: 100-continue\r\n\r\n");
  }
  for (int i = 0; i < 32; ++i) {
    auto& peer = *peers[static_cast<std::size_t>(i)];
    peer.give_up_after(std::chrono::seconds(10));
    const std::string answer = peer.read_until("\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(heads[i % 4].status) + " "))
        << heads[i % 4].request_line << ": " << answer.substr(0, answer.find("\r\n"));
  }
  // Whatever the peers still send goes nowhere.
  const std::string chunk(std::size_t{1} << 20, 'x');
  for (auto& peer : peers) {
    for (int sent = 0; sent < 8 && peer->try_send(chunk); ++sent) {
    }
  }
  peers.clear();
  const long peak = qm::test::process_status_kib(program.pid(), "VmHWM");
  EXPECT_LT(peak - before, 64 * 1024) << "resident " << before << " KiB at the start, at most " << peak << " KiB";
  EXPECT_EQ(program.post("get_credentials").status, 200) << "the program still serves its page";
}

}  // namespace
