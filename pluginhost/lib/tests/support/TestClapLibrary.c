/* A library with the CLAP entry symbol and nothing behind it. */
const char clap_entry[16] = {0};
