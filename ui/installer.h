// The game identity check and the installer: proving a disc image holds the one
// release the port runs, then copying it into the assets folder. The identity check
// and the listing checks are pure; the copying is host glue (installer.cpp).
#pragma once

#include <cstdint>

#include "ui/disc_image.h"
#include "ui/ui.h"

// The release the build accepts, generated from the executable it translates.
struct ReleaseProfile {
  uint32_t title_id;
  uint32_t region;
  uint32_t version;
  uint32_t file_size;
  uint64_t digest;  // FNV-1a-64 of the executable as installed
};
extern const ReleaseProfile kBuildReleaseProfile;

constexpr int kTitleNameUtf8Capacity = 128;

struct XbeIdentity {
  uint32_t title_id;
  uint32_t region;
  uint32_t version;
  uint32_t file_size;
  uint64_t digest;
  char title_name[kTitleNameUtf8Capacity];
};

constexpr int kInstallFileNameCapacity = 64;

// Shared between the installer's worker and the setup screen.
struct InstallProgress {
  uint64_t bytes_copied;  // added to atomically
  uint64_t bytes_total;
  int32_t files_done;  // incremented atomically
  int32_t file_count;
  int32_t cancel;  // set by the screen with an atomic exchange
  char current_file[kInstallFileNameCapacity];  // written and read under SetupCurrentFile*
};

uint64_t SetupFnv1a64(const uint8_t* data, uint64_t size);

bool SetupReadXbeIdentity(DiscImageReader* reader, const DiscEntry* entry, XbeIdentity* identity);
bool SetupCheckDiscIdentity(DiscImageReader* reader, const ReleaseProfile* profile);
// Every row must be a listed file of exactly its size.
bool SetupCheckRequiredOnDisc(DiscImageReader* reader, const RequiredFile* table, int count);

// ---- Host side (installer.cpp) ----

// Answers the bytes the user may still write on the drive holding the folder.
using FreeSpaceFn = bool (*)(const wchar_t* folder, uint64_t* available);

struct InstallRequest {
  const wchar_t* image_path;
  const wchar_t* assets_folder;
  InstallProgress* progress;
  char* message;
  uint32_t message_size;
  const RequiredFile* table;
  int table_count;
  const ReleaseProfile* profile;
  FreeSpaceFn free_space;
};

bool SetupInstall(const InstallRequest& request);
bool SetupInstallFromDiscImage(const wchar_t* image_path, const wchar_t* assets_folder, InstallProgress* progress,
                               char* message, uint32_t message_size);
bool SetupRequiredFilesPresentIn(const wchar_t* assets_folder, const RequiredFile* table, int count);
bool SetupExtractFile(DiscImageReader* reader, const DiscEntry* entry, const wchar_t* destination, uint8_t* buffer,
                      uint32_t buffer_size, InstallProgress* progress);
void SetupDeleteTree(const wchar_t* folder);
bool SetupMoveTree(const wchar_t* source, const wchar_t* destination);
bool SetupReadAt(void* file, uint64_t offset, void* buffer, uint32_t n);

// The current file name passes between the threads under one lock.
void SetupCurrentFileSet(InstallProgress* progress, const char* name);
void SetupCurrentFileGet(const InstallProgress* progress, char* out, uint32_t out_size);
