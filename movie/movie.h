// Movie playback's public interface: what other rooms may call.
#pragma once

bool MovieIsActive(void);
