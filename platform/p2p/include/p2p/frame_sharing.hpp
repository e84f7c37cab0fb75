// Whether large Noise transfers share their frames with a cipher thread (see noise::NoiseStream):
// `Auto` while the machine has a core to spare, checked once a second (a second thread on a machine
// with none only adds hand-offs and is slower); `Always` and `Never` for tests and measurements.
// For the whole process.
#pragma once

namespace p2p::noise {

enum class FrameSharing { Auto, Always, Never };
void set_frame_sharing(FrameSharing mode);
// Whether a large transfer starting now would share its frames.
bool frame_sharing_now();

}  // namespace p2p::noise
