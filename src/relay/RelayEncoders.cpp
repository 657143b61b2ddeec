// SPDX-License-Identifier: GPL-2.0-or-later
#include "relay/RelayEncoders.h"

#include <algorithm>
#include <cstring>
#include <obs.h>

// Order is preference: createFirstAvailableVideoEncoder skips ids no module registered and keeps
// the first that libobs creates, so the NVENC and Quick Sync entries each have a fallback id under
// the same label.
std::vector<VideoEncoderCandidate> relayVideoEncoderCandidates() {
    return {
        {QStringLiteral("obs_nvenc_h264_tex"), QStringLiteral("NVIDIA NVENC")},
        {QStringLiteral("jim_nvenc"), QStringLiteral("NVIDIA NVENC")},
        {QStringLiteral("h264_texture_amf"), QStringLiteral("AMD")},
        {QStringLiteral("obs_qsv11_v2"), QStringLiteral("Intel Quick Sync")},
        {QStringLiteral("obs_qsv11"), QStringLiteral("Intel Quick Sync")},
        {QStringLiteral("com.apple.videotoolbox.videoencoder.ave.avc"), QStringLiteral("Apple VideoToolbox")},
        {QStringLiteral("obs_x264"), QStringLiteral("x264 (CPU)")},
    };
}

namespace {
// Asks enumerate for index 0, 1, … until it returns false; a null id is skipped, the first match
// returns true, and an empty listing gives false.
template <typename Enumerate> bool isListed(const char *id, Enumerate enumerate) {
    const char *registered = nullptr;
    for (size_t index = 0; enumerate(index, &registered); ++index) {
        if (registered && std::strcmp(registered, id) == 0)
            return true;
    }
    return false;
}
} // namespace

bool isRegisteredEncoder(const char *id) {
    return isListed(id, obs_enum_encoder_types);
}

bool isRegisteredOutput(const char *id) {
    return isListed(id, obs_enum_output_types);
}

void setRelayVideoBitrate(obs_data_t *settings, int kbps) {
    obs_data_set_int(settings, "bitrate", kbps);
    obs_data_set_bool(settings, "use_bufsize", true);
    // A third of a second of the bitrate, in integer kbit: 1,340 gives 446 and 240 gives 80;
    // std::max keeps it at 1 or more for kbps under 3.
    obs_data_set_int(settings, "buffer_size", std::max(1, kbps / 3));
}
