#pragma once
// Whether the user asked for reduced motion. While it is on, the screens drop their animations (a
// duration of 0) or reduce them to a fade.
//
// Read at each call: the environment variable PELM_REDUCE_MOTION ("1" on, "0" off) when it is set, which
// tests use; otherwise the desktop's setting (GNOME's org.gnome.desktop.interface enable-animations,
// false meaning reduced); otherwise off.

namespace pelm {

bool reducedMotion();

// `milliseconds`, or 0 under reduced motion.
int animationDuration(int milliseconds);

}  // namespace pelm
