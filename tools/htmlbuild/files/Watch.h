// Change notification for `htmlbuild serve`: which of a set of files
// changed, told by the kernel (inotify) where it can, by polling their
// status where it cannot.
//
//   FileWatcher watcher(FileWatcher::Method::kNotify);
//   watcher.watch({"site/site.json", "site/t/page.html"});
//   const FileWatcher::Changes changes = watcher.wait(std::chrono::seconds(1));
//   for (const std::string& file : changes.files) ...  // as watch() was given them
//
// A folder can be watched whole too (an asset folder): a change of any file
// in it is reported as a change of the folder.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace htmlbuild {

class FileWatcher {
 public:
  enum class Method {
    kNotify,  // inotify on the files' folders, polling what it cannot watch
    kPoll,    // the files' status (and their folders') read a few times a second
  };

  struct Changes {
    std::set<std::string> files;  // watched files written, replaced, made or removed
    // A file that was not watched was made, removed or renamed in a watched
    // folder: a pattern of file names may match a different set now. Names
    // an editor gives its temporary files (".x", "x~", "x.swp") do not count.
    bool folderChanged = false;
    // Watched folders (as watch() was given them) in which a file was
    // written, made, removed or renamed; scratch names do not count.
    std::set<std::string> folders;
    bool empty() const { return files.empty() && !folderChanged && folders.empty(); }
  };

  // `preferred` is the method to use; kNotify falls back to kPoll when the
  // system has no inotify or will not give one. Throws std::system_error
  // when it cannot make its wake-up pipe.
  explicit FileWatcher(Method preferred);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // The method in use: "inotify" or "polling".
  const char* methodName() const;

  // Watches exactly `files` and `folders` from now on, in place of what was
  // watched before. A file need not exist: its making is a change. The
  // files' folders are watched too (see Changes::folderChanged), except for
  // the entries in `ignored`, which the caller writes itself. Each of
  // `folders` is watched whole, its files but not its subfolders' (see
  // Changes::folders).
  // Example: watch({"site.json", "t/page.html"}, {"out/index.html"}, {"static"}).
  void watch(const std::vector<std::string>& files, const std::vector<std::string>& ignored = {},
             const std::vector<std::string>& folders = {});

  // Waits up to `timeout` for a change; once one comes, goes on gathering
  // until the files have been quiet for a moment, so that a file being
  // written is reported once, whole. Returns early, with what it has, when
  // wake() is called.
  Changes wait(std::chrono::milliseconds timeout);

  // Makes a wait() in another thread return now (and the next one, when
  // none is waiting). Safe to call from any thread.
  void wake();

 private:
  struct State;
  void dropWatchesNotNeeded();

  std::unique_ptr<State> state_;
};

}  // namespace htmlbuild
