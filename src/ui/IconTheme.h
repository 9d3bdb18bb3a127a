#pragma once

// Icons come from the desktop's freedesktop theme; where the platform names none (a bare X
// server, the offscreen platform) Adwaita stands in.
void UseIconTheme();
