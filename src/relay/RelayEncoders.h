// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <obs.h>
#include <vector>

struct VideoEncoderCandidate {
    QString id;
    QString label;
};

// The relay's video encoders, best first; the last one (x264) runs everywhere.
std::vector<VideoEncoderCandidate> relayVideoEncoderCandidates();

// libobs hands back a placeholder for an id no module registered, so availability is judged by the
// registered types, the way OBS's own settings do.
bool isRegisteredEncoder(const char *id);
bool isRegisteredOutput(const char *id);

// Sets the relay's own video encoder to kbps, with a rate buffer of a third of a second. x264 follows a
// change of bitrate at the pace of its buffer: at a cut it still sends what the buffer holds at the old rate,
// a burst that waits in the relay's socket at the new pace while OBS's stream needs the room, and after a
// raise it makes less until the buffer fills. A buffer of a whole second (OBS's default, the bitrate) sent
// 800 kbit at a cut from 1,340 to 240 kbit/s and made 52 % of a raised rate over the next 2 s; one of a third
// of a second, 490 kbit and 83 %, for 0.2 dB of picture. Encoders without the setting ignore it.
void setRelayVideoBitrate(obs_data_t *settings, int kbps);
