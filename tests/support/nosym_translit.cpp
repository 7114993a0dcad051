// A library that loads but has no "transliterate".
extern "C" __attribute__((visibility("default"))) int not_transliterate(void) { return 0; }
