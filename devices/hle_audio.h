// The audio folio, the mixer and the sound output.
#pragma once

void hle_audio_init();
