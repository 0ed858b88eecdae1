// A stand-in desktop portal on the session bus: it owns org.freedesktop.portal.Desktop, offers
// the host registry and GlobalShortcuts with their Request and Session objects, records every
// call made to it, and sends the signals a desktop would when the test says so. It runs on a
// thread and a bus connection of its own, so the test may wait in any way it likes.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quor::e2e {

class FakePortal {
 public:
  // How the portal answers a CreateSession or BindShortcuts call.
  enum class Answer {
    accept,
    decline,  // the user said no: response 1
    end,      // the desktop ended it otherwise: response 2
    leave,    // the portal leaves the bus instead of answering
    silent,   // never answers at all
    pending,  // gives its request and then waits, as a dialog no one answers
  };
  struct Options {
    bool registry = true;
    bool global_shortcuts = true;
    Answer create = Answer::accept;
    Answer bind = Answer::accept;
    // The trigger as the desktop shows it once bound.
    std::string trigger_description = "Ctrl+Shift+N";
  };

  explicit FakePortal(Options options);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Whether it got the name; the constructor waits for the answer.
  bool owns_name() const { return owned_; }
  // Every call, in order: the method and what it was given.
  std::vector<std::string> calls() const;
  // The sessions made so far.
  int sessions() const;

  // Signals of the current session, to the program that made it.
  void activate(std::uint64_t timestamp, const std::string& activation_token = {});
  void deactivate(std::uint64_t timestamp);
  void change_trigger(const std::string& trigger_description);
  // The desktop ends the session, as when the user withdraws the shortcut.
  void close_session();

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError** error, gpointer self);
  void run(const std::string& address);
  void handle(const std::string& sender, const std::string& path, const std::string& interface,
              const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void answer(Answer how, GDBusMethodInvocation* invocation, const std::string& request, GVariant* results);
  void export_object(const std::string& path, const char* interface);
  void record(std::string call);
  void emit(const char* member, GVariant* parameters);

  Options options_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;
  bool owned_ = false;
  bool ready_ = false;

  mutable std::mutex mutex_;
  std::condition_variable ready_changed_;
  std::vector<std::string> calls_;
  std::vector<guint> objects_;
  std::vector<GDBusMethodInvocation*> held_;
  std::string client_;   // the unique name of the program that made the session
  std::string session_;  // the current session's path
  int sessions_ = 0;
};

}  // namespace quor::e2e
