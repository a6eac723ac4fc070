// What pppd's mode was before the installer made it set-user-id root, kept
// in the installer's root-only state directory, so that an uninstallation
// takes back the privilege the installation gave and nothing else.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// The record's name beside the journals (transaction/Journal.h).
inline constexpr const char* kPppdRecordName = "pppd-mode";
// The program whose mode the setup action changes (shell/Probes.cpp).
inline constexpr const char* kPppdPath = "/usr/sbin/pppd";

// Before the setup action runs: when `pppd` is a regular file that is not
// set-user-id yet, writes its permission bits to the record in `directory`
// (created root-only when missing), replacing none that is there: a second
// installation over the first keeps the mode from before the first. True
// when this call wrote the record; `problem` gets the reason when it could
// not be written.
bool RecordPppdMode(const std::string& directory, std::string* problem, const std::string& pppd = kPppdPath);

// After the setup action failed: the record this run wrote goes again.
void DropPppdRecord(const std::string& directory);

// At an uninstallation: when a trustworthy record exists and `pppd` is still
// set-user-id, gives it the recorded mode again and returns that mode. The
// record goes in any case. Nothing when no mode was put back.
std::optional<mode_t> RestorePppdMode(const std::string& directory, const std::string& pppd = kPppdPath);

// The mode as the record and the uninstaller's line write it: "0755".
std::string ModeText(mode_t mode);
