// The demo's sample game. It records the arguments it was started with (any value of an
// argument whose name mentions a token is masked) into its log under the save folder,
// shows them in a small window when there is a display, and runs until that window is
// closed, it is told to stop, or its time is up (MORVANE_DEMO_GAME_SECONDS, default 60).

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string masked(std::string arg) {
  std::string lower = arg;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto eq = arg.find('=');
  if (lower.find("token") != std::string::npos && eq != std::string::npos && eq + 1 < arg.size())
    return arg.substr(0, eq + 1) + "***";
  return arg;
}

// VARGA_FIELD/Binaries/Linux/<exe> → VARGA_FIELD/Saved/Logs/game.log
fs::path log_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path().parent_path() / "Saved" / "Logs" / "game.log";
}

int seconds_to_run() {
  const char* v = std::getenv("MORVANE_DEMO_GAME_SECONDS");
  int n = v ? std::atoi(v) : 60;
  return n > 0 ? n : 60;
}

gboolean quit_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(masked(argv[i]));

  std::string text = "started with " + std::to_string(args.size()) + " arguments:\n";
  for (const auto& a : args) text += "  " + a + "\n";
  fs::path log = log_path();
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  std::ofstream(log, std::ios::app) << text;
  fputs(text.c_str(), stdout);
  fflush(stdout);

  int seconds = seconds_to_run();
  if (!gtk_init_check(&argc, &argv)) {
    // No display: wait out the time, or a signal.
    sleep(static_cast<unsigned>(seconds));
    return 0;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Morvane: demo game");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 240);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), ("Morvane (demo game) " + text).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  GtkWidget* button = gtk_button_new_with_label("Quit game");
  g_signal_connect(button, "clicked", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  g_timeout_add_seconds(static_cast<guint>(seconds), quit_loop, nullptr);
  gtk_main();
  return 0;
}
