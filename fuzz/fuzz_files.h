// Files for the fuzz targets: the reader and the writer take file names, so each input goes
// through a folder of the process's own, in memory where /dev/shm exists.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline std::string fuzzFolder;

inline void removeFuzzFolder() {
  DIR* folder = opendir(fuzzFolder.c_str());
  if (folder != nullptr) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') unlink((fuzzFolder + "/" + entry->d_name).c_str());
    closedir(folder);
  }
  rmdir(fuzzFolder.c_str());
}

// The folder's path, made on first use and removed when the process exits normally.
inline const std::string& fuzzFolderPath() {
  if (!fuzzFolder.empty()) return fuzzFolder;
  struct stat shm;
  std::string pattern = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
  pattern += "/quillomar-fuzz.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    perror("fuzz: mkdtemp");
    abort();
  }
  fuzzFolder = pattern;
  atexit(removeFuzzFolder);
  return fuzzFolder;
}

// Writes `size` bytes to `name` in the folder and gives the file's path.
inline std::string writeFuzzFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = fuzzFolderPath() + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  for (size_t done = 0; written && done < size;) {
    const ssize_t wrote = write(fd, data + done, size - done);
    written = wrote > 0;
    if (written) done += static_cast<size_t>(wrote);
  }
  if (fd < 0 || close(fd) != 0 || !written) {
    perror("fuzz: writing the input");
    abort();
  }
  return path;
}

// The names in the folder, but for "." and "..".
inline std::vector<std::string> fuzzFolderNames() {
  std::vector<std::string> names;
  DIR* folder = opendir(fuzzFolderPath().c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);  // the writer's temporary names start with a dot
  closedir(folder);
  return names;
}
