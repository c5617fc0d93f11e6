// Fixtures of the search tests: signed Matroska recordings written by the
// project's writer whose audit trails name a camera and a time range.
#pragma once

#include "audit/CSigningSettings.h"

#include <cstdint>
#include <string>

// The trail of a recording of camera `cameraId` named `cameraName` from
// `begin` to `end` (seconds since 1970).
std::string MakeSearchTrail(int32_t cameraId, const std::wstring& cameraName, int64_t begin, int64_t end);
// Writes such a recording (three tiny pictures) signed by `signer`; 0 or the writer's error.
int WriteSearchRecording(const std::string& path, const SSigningMaterial& signer, int32_t cameraId,
                         const std::wstring& cameraName, int64_t begin, int64_t end);
