/* xlate_demo: prints one Shift-JIS record through the BIOS's puts, the way
 * the game hands its text to a print routine: "xlate_demo: text=" and the
 * record (the katakana "tesuto", 83 65 83 58 83 67), then a line end, once;
 * then it idles. With a translation table the record's call is redirected. */
int bios_puts(const char* s);

static const char k_record[] = "\x83\x65\x83\x58\x83\x67";

int main(void) {
    bios_puts("xlate_demo: text=");
    bios_puts(k_record);
    bios_puts("\n");
    return 0;
}
