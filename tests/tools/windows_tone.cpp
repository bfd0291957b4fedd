// Plays one tone through the Windows wave mapper; built only to prove that
// the core compiles and links for Windows.
#include "tone/Tone.h"

int main() {
  kwel::PlayTone(440);
  return 0;
}
