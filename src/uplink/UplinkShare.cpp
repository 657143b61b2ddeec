// SPDX-License-Identifier: GPL-2.0-or-later
#include "uplink/UplinkShare.h"

#include <algorithm>

namespace {
// A cut takes a second or two to show in OBS's stream.
constexpr int kTicksBetweenCuts = 2;
// Below what is left over, so that OBS's stream can send what queued up meanwhile.
constexpr double kShareOfSpare = 0.8;
constexpr double kLeastCut = 0.85;
// OBS's stream has about 60 ms waiting behind a full socket (two frames at 30 fps) against its default drop
// threshold of 700 ms; one frame waiting could be a keyframe passing.
constexpr double kCongested = 0.09;
// A fifth of the way to OBS's drop threshold: its connection is likely recovering from losses, and its queue
// can grow by half the threshold in the next second.
constexpr double kFarBehind = 0.2;
// Past this (over 400 ms queued) OBS's stream drops frames within a few looks if the queue keeps growing.
constexpr double kAboutToDrop = 0.6;
// A queue that has grown over the last three looks (300 ms) is more than a stall that passes.
constexpr int kGrowthLooks = 3;
// A queue that stands a whole second on the relay's path: the uplink is full. Far below what a modem
// buffers before it loses packets (a 64 KiB queue is 170 ms at 3 Mbit/s), so the relay finds the edge
// before OBS's stream loses anything. A modem's queue with room to spare stood at 5 to 7 ms at 4.6 Mbit/s in
// OBS 29 and at 7 to 11 ms, single seconds up to 18, at 3 Mbit/s in OBS 30.2.3; full at 3 Mbit/s it stood at
// 25 to 37 ms.
constexpr int kStandingQueueMs = 20;
// While OBS's stream is in trouble, the queue on a full uplink whose modem loses packets rises and falls with
// TCP's backing off: its least in a second stood at 12 to 16 ms at 2.4 Mbit/s in OBS 29. A path of its own
// shows none.
constexpr int kSharedQueueMs = 10;
// A queue that stands this many seconds in a row after a step up: the step was one too many (a single second
// is a burst). One that stands longer than the last step's queue takes to drain at a rate that fitted: the
// uplink narrowed. One this deep is cut harder.
constexpr int kQueueTicksAfterStep = 2;
constexpr int kQueueTicksToStepDown = 5;
constexpr int kDeepQueueMs = 80;
// The relay's own output holding this much back, with OBS's stream fine: its path carries less than its
// encoder makes. Below it a keyframe passing; its output drops what it holds at 2.5 s.
constexpr int kRelayBehindMs = 400;
// What it then sends of what its path carried (the better of two seconds: its output sends in bursts while it
// waits): room to drain what waits within seconds.
constexpr double kShareOfCarried = 0.85;
// A rate held this long with no queue fits.
constexpr int kClearTicksToFit = 2;
// A queue this short stands on a path with room well beyond what the relay sends: the rate that last made a
// queue is past. A busy path's smoothed round trip never quite comes down to its least: with megabits to
// spare beside OBS's stream on a recorded cellular uplink in OBS 29, the least of a second read 3 ms over it
// in the median second at the setting, 5 at 1,000 kbit/s, 7 at the floor; at 4 ms, half the relay's clear
// seconds under its setting read as a path with little room.
constexpr int kEmptyQueueMs = 6;
constexpr int kEmptyTicksToForgetCeiling = 4;
// Its own x264 makes 95 % of the cap, less its audio, on a busy picture; 55 to 65 % on an empty one.
constexpr double kSendsItsCap = 0.4;
// Seconds between steps up while the uplink has room, and between probes just past the rate that last made
// a queue: the uplink may have widened since.
constexpr int kClimbTicks = 2;
constexpr int kProbeTicks = 8;
// Trouble at the floor this long while the queue stands: even the floor does not fit. A cellular uplink dips
// under it for a second or three at a time: the brake holds the relay to a trickle meanwhile, which keeps its
// connection, and stepping aside at once would make each dip a reconnect its viewers see.
constexpr int kTroubleAtFloorTicks = 5;
// How long OBS's stream must be calm before the relay tries again: at first, and at most after returns
// that failed. On recorded cellular uplinks the relay stepped aside as each dip ended; five calm seconds then
// left 1,000 to 1,660 kbit/s unused for 8 to 10 s each time in OBS 29, and cost the model's traces 2 to 5
// points of the spare with no return failing more: a failed return doubles the wait anyway.
constexpr int kFirstAsideWaitTicks = 3;
constexpr int kLongestAsideWaitTicks = 20;
// A return that ends aside again within this long failed.
constexpr int kFailedReturnTicks = 20;
// Where the relay's queue is not known: seconds at the floor with OBS still in trouble, after which OBS's
// trouble is taken to be its own path's for a minute.
constexpr int kHelplessTicks = 8;
constexpr int kDeafTicks = 60;
// What the brake holds the relay to at its floor: a trickle that keeps its connection.
constexpr int kTrickleKbps = 16;
// A rate that held clear is where a path found empty again returns to, in a few big steps rather than from
// the floor a tenth at a time; after this many seconds clear at other rates it is forgotten for the next one
// that holds. Seconds aside or in a dip do not count: a cellular uplink's holes say nothing of its room
// between them, and a return that forgot it climbed back from the floor for half a minute.
constexpr int kHeldRateTicks = 30;

int climbStep(int settingKbps) {
    return std::max(100, settingKbps / 10);
}

int fineStep(int settingKbps) {
    return std::max(50, climbStep(settingKbps) / 4);
}

void setCap(UplinkShare &share, int capKbps) {
    if (capKbps != share.capKbps)
        share.ticksAtRate = share.sentTicks = share.queueTicks = 0;
    share.capKbps = capKbps;
}

void atSetting(UplinkShare &share) {
    setCap(share, 0);
    share.fitKbps = share.ceilingKbps = 0;
    share.climbingFromFloor = false;
}

// The uplink is full and OBS's stream in trouble: what both sent is what it carries, and OBS's stream needs
// its share first.
void cut(UplinkShare &share, const UplinkSecond &second, int settingKbps) {
    const int current = share.capKbps != 0 ? share.capKbps : settingKbps;
    int next = int(current * kLeastCut);
    // The first trouble, or OBS's stream about to drop frames: by then OBS's connection has lost packets and
    // needs all the room it can get to catch up; the relay climbs back from the floor while its path is
    // clear.
    if (second.obsFarBehind || share.capKbps == 0)
        next = kRelayYieldFloorKbps;
    else if (second.obsNeedKbps > 0 && second.obsKbps > 0)
        next = std::min(next, int((second.obsKbps + second.relayKbps - second.obsNeedKbps) * kShareOfSpare));
    if (share.ceilingKbps == 0 || current < share.ceilingKbps)
        share.ceilingKbps = current;
    share.fitKbps = 0;
    share.clearTicks = 0;
    share.climbingFromFloor = false;
    setCap(share, std::max(kRelayYieldFloorKbps, next));
    share.ticksAtRate = share.sentTicks = 0;
}

void stepAside(UplinkShare &share) {
    share.aside = true;
    share.clearTicks = share.troubleAtFloorTicks = 0;
    // A return that held a rate above the floor did not fail: the uplink had room, and a new hole says
    // nothing of the next one (a cellular uplink stood 20 s aside with 3 to 8 Mbit/s of room after one).
    const bool failedReturn = share.ticksSinceReturn < kFailedReturnTicks && !share.heldSinceReturn;
    share.asideWaitTicks = failedReturn && share.asideWaitTicks != 0
                               ? std::min(share.asideWaitTicks * 2, kLongestAsideWaitTicks)
                               : kFirstAsideWaitTicks;
}

void whileAside(UplinkShare &share, const UplinkSecond &second, int settingKbps) {
    // Calm seconds add up: aside, OBS's trouble is its own path's, and on a cellular uplink its connection
    // stalls for a second now and then wherever the relay is (a relay that waited for them in a row stood
    // 26 s aside with 3 to 8 Mbit/s of room after a hole).
    if (second.obsInTrouble)
        return;
    if (++share.clearTicks < share.asideWaitTicks)
        return;
    share.aside = false;
    share.clearTicks = 0;
    // The floor is all that is known to fit, if it does: the relay climbs from it a little at a time until
    // it has passed a whole step above it with its path clear (an uplink that widened meanwhile). A path
    // nearly empty at the floor says nothing: a full uplink that the relay's floor just fits shows none.
    share.fitKbps = 0;
    share.ceilingKbps = kRelayYieldFloorKbps + climbStep(settingKbps);
    share.ticksSinceReturn = 0;
    share.heldSinceReturn = false;
    share.climbingFromFloor = true;
    setCap(share, kRelayYieldFloorKbps);
    share.ticksAtRate = share.sentTicks = 0;
}

// No queue on the relay's path: the rate fits; climb while the uplink has room.
void climb(UplinkShare &share, const UplinkSecond &second, int settingKbps) {
    ++share.clearTicks;
    ++share.ticksSinceHeld;
    const int queueMs = second.relayQueueMs;
    share.emptyTicks = queueMs >= 0 && queueMs <= kEmptyQueueMs ? share.emptyTicks + 1 : 0;
    const bool returning = share.climbingFromFloor;
    if (share.emptyTicks >= kEmptyTicksToForgetCeiling && !returning)
        share.ceilingKbps = 0;
    // A clear path says nothing of a rate the relay did not send: while its encoder makes far less than the
    // cap (a still picture), only a path with hardly any queue, a while after the cap changed, shows room
    // beyond it. Nor does a second that sent less count as one at the rate: after a jump x264 takes a second
    // or two to follow, and the path reads empty of what was not sent. Steps taken then (to 1,604 and 1,496
    // kbit/s on a flat uplink with 800 to spare) troubled OBS's stream, and the brake left 2 s of the
    // relay's frames to be dropped.
    const bool stillPicture = share.emptyTicks >= kClimbTicks && share.ticksAtRate > kClimbTicks;
    if (second.relayKbps < share.capKbps * kSendsItsCap && !stillPicture)
        return;
    ++share.sentTicks;
    // A second at a rate with hardly any queue (the climb's step a second) proves it as well as two clear
    // ones.
    if (share.clearTicks >= kClearTicksToFit &&
        (share.sentTicks >= kClearTicksToFit || share.emptyTicks >= kClimbTicks)) {
        share.fitKbps = std::max(share.fitKbps, share.capKbps);
        share.heldSinceReturn = share.heldSinceReturn || share.capKbps > kRelayYieldFloorKbps;
        if (share.ticksSinceHeld > kHeldRateTicks || share.capKbps > share.heldKbps) {
            share.heldKbps = share.capKbps;
            share.ticksSinceHeld = 0;
        }
        // Clear a while past the rate that made a queue: the uplink has widened. Climbing from the floor
        // after a return, past its first step with hardly a queue: the uplink has room beyond it.
        if (share.ceilingKbps != 0 && share.capKbps > share.ceilingKbps &&
            (returning ? queueMs < kSharedQueueMs : share.ticksAtRate >= kProbeTicks / 2)) {
            share.ceilingKbps = 0;
            share.climbingFromFloor = false;
        }
    }
    // After a return, a queue that rises with each step up is an uplink about full: the relay holds.
    if (returning && queueMs >= kSharedQueueMs)
        return;
    // Far below the rate that made a queue, a tenth of the setting at a time; within a step of it, a little
    // at a time and seldom: the rate that fits is near.
    const int step = climbStep(settingKbps);
    int next = share.capKbps;
    // A path found empty again after a dip: back towards the rate that held before it, half the way a second,
    // each step once the relay sends what the last one allowed (its encoder takes a second or two to follow a
    // new bitrate, and a path is empty of what was not sent: a flat uplink had looped between a jump to 1,774
    // kbit/s, made while the relay sent 341, and the floor). Where trouble came below that rate since, the
    // uplink has narrowed: no further than a step short of where it came (each jump past it on a flat
    // uplink stood a queue whose brake left what the relay had made waiting until its output dropped it).
    const bool narrowed = share.ceilingKbps != 0 && share.ceilingKbps < share.heldKbps && !returning;
    const int jumpToKbps = narrowed ? share.ceilingKbps - step : share.heldKbps;
    if (jumpToKbps > share.capKbps + step && queueMs >= 0 && queueMs <= kEmptyQueueMs &&
        share.sentTicks >= 1 && second.relayKbps >= share.capKbps * kSendsItsCap) {
        next = share.capKbps + std::max(step, (jumpToKbps - share.capKbps) / 2);
        if (!narrowed)
            share.ceilingKbps = 0;
        share.climbingFromFloor = false;
    } else if (share.ceilingKbps == 0 || share.capKbps + step < share.ceilingKbps) {
        // A path with hardly any queue has room well beyond the next step: a step every second.
        if (share.sentTicks >= (share.emptyTicks >= kClimbTicks ? 1 : kClimbTicks))
            next = share.capKbps + step;
    } else if (share.ticksAtRate >= (returning ? kClimbTicks : kProbeTicks)) {
        next = share.capKbps + fineStep(settingKbps);
    }
    if (next >= settingKbps)
        atSetting(share);
    else
        setCap(share, next);
}
} // namespace

int relayBrakePaceKbps(bool obsShort, bool obsFarBehind, int queueMs, int capKbps, bool afterTrickle) {
    const bool atFloor = capKbps != 0 && capKbps <= kRelayYieldFloorKbps;
    // A queue this deep on the relay's path: the uplink has dipped well under what it sends. OBS's stream
    // shows it a second or two later (its socket's buffer takes the first of it), and by then the queue
    // that both share takes as long to drain. Just after a trickle the reading is the trickle's own: a socket
    // held to one takes a round trip sample a second or so, and its smoothed round trip kept a hole's 300 ms
    // for seconds (it braked the relay again after every tick, and stepped it aside while OBS's stream was
    // fine).
    if (queueMs >= kDeepQueueMs && !afterTrickle)
        return atFloor ? kTrickleKbps : kRelayYieldFloorKbps;
    // While the relay already yields, the tick's own cuts are enough unless OBS's stream is far behind.
    if (!(capKbps == 0 ? obsShort : obsFarBehind))
        return 0;
    // A clear path: OBS's trouble is its own path's.
    if (queueMs >= 0 && !uplinkQueueShared(queueMs))
        return 0;
    // Given way also where the socket can't be paced. At its floor already, the relay holds its socket to a
    // trickle until the tick steps it aside or the dip passes: its output keeps 2.5 s of frames meanwhile.
    // Above it, to the floor: what a trickle left waiting in its output at the rate before drains only by
    // the pacing's margin, and a probe's trouble every few seconds on a full uplink added up to 2.5 s, which
    // its output dropped (its viewers saw 2 s stops in OBS 29 and 30.2.3).
    return atFloor ? kTrickleKbps : kRelayYieldFloorKbps;
}

bool relayOutputDraining(bool wasDraining, int behindMs) {
    // Under a keyframe's worth: drained.
    constexpr int kDrainedMs = 100;
    return behindMs >= (wasDraining ? kDrainedMs : kRelayBehindMs);
}

bool obsStreamInTrouble(int droppedSinceLastTick, double congestion) {
    return droppedSinceLastTick > 0 || congestion >= kCongested;
}

bool obsStreamFarBehind(int droppedSinceLastTick, double congestion) {
    return droppedSinceLastTick > 0 || congestion >= kFarBehind;
}

bool uplinkQueueStands(int queueMs) {
    return queueMs >= kStandingQueueMs;
}

bool uplinkQueueShared(int queueMs) {
    return queueMs >= kSharedQueueMs;
}

int stepUplinkShare(UplinkShare &share, const UplinkSecond &seen, int settingKbps) {
    ++share.ticksAtRate;
    ++share.ticksSinceReturn;
    // OBS's own dynamic bitrate lowering OBS's stream is its stream in trouble, as dropped frames are.
    UplinkSecond second = seen;
    if (second.obsVideoKbps < share.obsVideoKbps && second.obsVideoKbps < second.obsVideoSettingKbps)
        second.obsInTrouble = second.obsFarBehind = true;
    share.obsVideoKbps = second.obsVideoKbps;
    const int carriedKbps = std::max(second.relayKbps, share.relayKbps);
    share.relayKbps = second.relayKbps;
    share.deafTicks = std::max(0, share.deafTicks - 1);
    if (share.aside) {
        whileAside(share, second, settingKbps);
        return share.capKbps;
    }
    const bool queueKnown = second.relayQueueMs >= 0;
    // Where the relay's path can't be seen, OBS's trouble stands for a full uplink, until the floor has shown
    // that it is not.
    const bool queue =
        queueKnown ? uplinkQueueStands(second.relayQueueMs) : second.obsInTrouble && share.deafTicks == 0;
    // OBS's trouble while the relay's path is clear is its own path's: the relay sending less would not help.
    const bool shared = queueKnown ? uplinkQueueShared(second.relayQueueMs) : queue;
    const bool uplinkShort = (second.obsInTrouble && shared) || (second.braked && queueKnown);
    // The relay's own output backing up while OBS's stream is fine (where the uplink is full, or it yields
    // already): what waits only grows until its output drops frames up to a keyframe, a stop its viewers
    // see, and a queue that stands on its path comes down a little at a time. Down to what its path carried,
    // and no step up while what waits drains. Not what a brake held up, on a path that reads empty again:
    // that says nothing of the path, and drains sooner at a higher pace (at the floor, for ten seconds with
    // megabits to spare on a recorded cellular uplink, in the unit model). Only a queue on its path makes the
    // rate it backed up at a ceiling: with its path clear, what waits is a stall's (its connection recovering
    // a lost packet), and a ceiling kept it creeping up by fine steps for 20 s with 1,660 kbit/s of room on a
    // recorded cellular uplink in OBS 29.
    share.brakeBacklog =
        second.braked || (share.brakeBacklog && relayOutputDraining(true, second.relayBehindMs));
    const bool pathEmpty = queueKnown && second.relayQueueMs <= kEmptyQueueMs;
    if (!uplinkShort && second.relayBehindMs >= kRelayBehindMs && (share.capKbps != 0 || queue) &&
        !(share.brakeBacklog && pathEmpty)) {
        share.clearTicks = 0;
        const int current = share.capKbps != 0 ? share.capKbps : settingKbps;
        const int carried = std::max(kRelayYieldFloorKbps, int(carriedKbps * kShareOfCarried));
        if (carried < current && (share.capKbps == 0 || share.ticksAtRate >= kTicksBetweenCuts)) {
            if (queue && (share.ceilingKbps == 0 || current < share.ceilingKbps))
                share.ceilingKbps = current;
            share.fitKbps = 0;
            share.climbingFromFloor = false;
            setCap(share, carried);
        }
        return share.capKbps;
    }
    if (share.capKbps == 0) {
        if (uplinkShort)
            cut(share, second, settingKbps);
        else if (!second.obsInTrouble)
            share.heldKbps = settingKbps, share.ticksSinceHeld = 0;
        return share.capKbps;
    }
    if (uplinkShort) {
        share.clearTicks = 0;
        if (share.capKbps > kRelayYieldFloorKbps) {
            share.troubleAtFloorTicks = 0;
            if (share.ticksAtRate >= kTicksBetweenCuts || second.obsFarBehind)
                cut(share, second, settingKbps);
        } else if (++share.troubleAtFloorTicks >= (queueKnown ? kTroubleAtFloorTicks : kHelplessTicks)) {
            if (queueKnown) {
                stepAside(share);
            } else {
                share.deafTicks = kDeafTicks;
                share.troubleAtFloorTicks = 0;
                atSetting(share);
            }
        }
        return share.capKbps;
    }
    share.troubleAtFloorTicks = 0;
    share.emptyTicks = queue ? 0 : share.emptyTicks;
    share.queueTicks = queue ? share.queueTicks + 1 : 0;
    if (queue) {
        // The uplink is full and OBS's stream holds: the last step up was one too many, or, where the queue
        // stays at a rate that fitted, the uplink has narrowed a little.
        share.clearTicks = 0;
        if (share.fitKbps != 0 && share.fitKbps < share.capKbps) {
            if (share.queueTicks < kQueueTicksAfterStep)
                return share.capKbps;
            if (share.ceilingKbps == 0 || share.capKbps < share.ceilingKbps)
                share.ceilingKbps = share.capKbps;
            setCap(share, share.fitKbps);
        } else if (share.queueTicks >= kQueueTicksToStepDown && share.capKbps > kRelayYieldFloorKbps) {
            // At the floor there is no step down, and the rate where trouble came is worth more than the
            // floor's: a ceiling at the floor, soon passed, let the next jump go back to the rate of before.
            share.ceilingKbps = share.capKbps;
            share.fitKbps = 0;
            const int down = second.relayQueueMs >= kDeepQueueMs ? share.capKbps / 10 : fineStep(settingKbps);
            setCap(share, std::max(kRelayYieldFloorKbps, share.capKbps - down));
        } else if (share.queueTicks >= kQueueTicksToStepDown) {
            // Full even at the floor: the rates that made a queue before say nothing of the uplink once it
            // clears. As after a return, the floor is all that is known to fit.
            share.fitKbps = 0;
            share.ceilingKbps = kRelayYieldFloorKbps + climbStep(settingKbps);
            share.climbingFromFloor = true;
        }
        return share.capKbps;
    }
    climb(share, second, settingKbps);
    return share.capKbps;
}

void ObsEncoderReturn::leftForOwn() {
    constexpr int kFirstWaitTicks = 10;
    constexpr int kLongestWaitTicks = 80;
    constexpr int kFailedReturnTicks = 30;
    waitTicks =
        ticksSinceReturn < kFailedReturnTicks ? std::min(waitTicks * 2, kLongestWaitTicks) : kFirstWaitTicks;
    ticksReady = 0;
}

bool ObsEncoderReturn::due(bool atSetting, int queueMs) {
    // A queue standing a single second is a burst (a keyframe of both streams at once): only one that stays
    // says the uplink has no room for OBS's encoder, which pads to its bitrate.
    const bool stands = uplinkQueueStands(queueMs);
    ticksReady = atSetting && !(stands && queueStood) ? ticksReady + 1 : 0;
    queueStood = stands;
    return ticksReady >= waitTicks;
}

bool ObsQueueTrend::look(int droppedSinceLastLook, double congestion) {
    recent[next] = congestion;
    next = (next + 1) % kLooks;
    filled = std::min(filled + 1, kLooks);
    if (droppedSinceLastLook > 0 || congestion >= kAboutToDrop)
        return true;
    if (filled < kLooks || std::any_of(recent.begin(), recent.end(), [](double c) { return c < kCongested; }))
        return false;
    return congestion >= recent[(next - 1 - kGrowthLooks + kLooks) % kLooks];
}

namespace {
// Paced slowly, a connection reads a queue on a path with room to spare: beside OBS's stream on an uplink of
// 8 Mbit/s, the least of a second's round trips stood 13 to 14 ms over the least at the floor's pace, 5 at
// 800 kbit/s and 0 at 1,500; on a recorded cellular uplink in OBS 29, with megabits to spare, a median 6 ms
// at 900 and 5 at 1,000 kbit/s. That is about two thirds of what the time between two of its segments at
// the pace exceeds that at 1,500 kbit/s by, and is left out. Read as a queue, it kept the relay from ever
// finding its path empty between 800 and 1,500 kbit/s: no jump back towards a rate that held, and a
// ceiling from before a dip kept for good (after an uplink was lifted, OBS 32 crept up 50 kbit/s every 8 s
// for half a minute). At the floor it is left out as for the brake's trickle, whose round trips are stale
// and would leave a whole queue out.
unsigned slowPaceReadingUs(unsigned long long paceBytesPerSecond, unsigned segmentBytes) {
    if (paceBytesPerSecond == 0 || segmentBytes == 0)
        return 0;
    const unsigned long long floorPace = relayPacingBytesPerSecond(kRelayYieldFloorKbps);
    const unsigned long long paced = segmentBytes * 1000000ULL / std::max(paceBytesPerSecond, floorPace);
    const unsigned long long unseen = segmentBytes * 1000000ULL / relayPacingBytesPerSecond(1500);
    return paced > unseen ? unsigned((paced - unseen) * 2 / 3) : 0;
}
} // namespace

void StandingQueue::look(unsigned smoothedRttUs, unsigned minRttUs, unsigned long long paceBytesPerSecond,
                         unsigned segmentBytes) {
    const unsigned excess = smoothedRttUs > minRttUs ? smoothedRttUs - minRttUs : 0;
    excessUs[next] = excess - std::min(excess, slowPaceReadingUs(paceBytesPerSecond, segmentBytes));
    next = (next + 1) % kLooks;
    filled = std::min(filled + 1, kLooks);
}

int StandingQueue::leastOver(int looks) const {
    if (filled < kLooks)
        return -1;
    unsigned least = excessUs[(next - 1 + kLooks) % kLooks];
    for (int back = 2; back <= looks; ++back)
        least = std::min(least, excessUs[(next - back + kLooks) % kLooks]);
    return int(least / 1000);
}
