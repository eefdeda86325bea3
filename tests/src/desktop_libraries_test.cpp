// The desktop libraries (GTK, WebKitGTK) as the program meets them: serve mode runs without them, whatever
// it serves and answers, and the program loads them, with its window module, when it opens its window.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/program.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/serve_app.hpp"
#include "tests/support/test_app.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// How the window's libraries and its module show in /proc/<pid>/maps.
constexpr const char* kWindowMappings[] = {"libgtk-3.so",          "libgdk-3.so",
                                           "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
                                           "libsoup-3.0.so",       "quivermantle-window"};

std::set<std::string> window_mappings(int pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> found;
  std::string line;
  while (std::getline(maps, line)) {
    for (const char* name : kWindowMappings) {
      if (line.find(name) != std::string::npos) found.insert(name);
    }
  }
  return found;
}

TEST(DesktopLibraries, ServeModeMapsNoneOfThemWhileItServesAndAnswers) {
  qm::test::ServeApp app;
  const int pid = app.program().pid();
  ASSERT_TRUE(app.program().started()) << app.program().err();
  EXPECT_EQ(window_mappings(pid), std::set<std::string>{}) << "right after start";

  // The page and its script, commands, and the services that the window answers through GTK.
  const auto& base = app.program().base_url();
  const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  const auto page = qm::test::raw_exchange(port, "GET / HTTP/1.1\r\n" + host);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"root\""), std::string::npos);
  EXPECT_EQ(qm::test::raw_exchange(port, "GET /ipc/bridge.js HTTP/1.1\r\n" + host).status, 200);
  EXPECT_TRUE(app.call("list_jobs", "{}").ok());
  EXPECT_TRUE(app.call("get_credentials", "{}").ok());
  EXPECT_TRUE(app.call("service/dialog.open", "{}").ok());
  EXPECT_TRUE(app.call("service/opener.open_url", R"({"url":"https://example.com/"})").ok());
  EXPECT_EQ(window_mappings(pid), std::set<std::string>{}) << "after serving";
}

// The title of a shown top-level window of process `pid`, or empty while it shows none.
std::string shown_window_title(Display* display, int pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return {};
  std::string title;
  for (unsigned i = 0; i < count && title.empty(); ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool of_pid = XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                                           &items, &after, &data) == Success &&
                        data && items == 1 && format == 32 &&
                        *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
    if (data) XFree(data);
    XWindowAttributes attributes{};
    char* name = nullptr;
    if (of_pid && XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        XFetchName(display, children[i], &name) && name) {
      title = name;
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return title;
}

TEST(DesktopLibraries, TheProgramLoadsThemWithItsWindow) {
  // The test command provides a virtual display; a bare ctest run without one skips.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  qm::test::TempDir temp;
  qm::test::ProgramOptions options;
  options.env = {{"XDG_DATA_HOME", (temp.path() / "data").string()}};
  qm::test::WindowProgram program(options);

  std::string title;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (title.empty() && program.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    title = shown_window_title(display, program.pid());
  }
  XCloseDisplay(display);
  EXPECT_NE(title.find("Quivermantle"), std::string::npos) << "title \"" << title << "\"; " << program.err();
  const auto mapped = window_mappings(program.pid());
  EXPECT_TRUE(mapped.contains("quivermantle-window"));
  EXPECT_TRUE(mapped.contains("libwebkit2gtk-4.1.so"));
  EXPECT_TRUE(program.running()) << program.err();
}

}  // namespace
