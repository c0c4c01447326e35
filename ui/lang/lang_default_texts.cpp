// DefaultLangTexts: the built-in English texts of the catalogue, by text id.
// Ids 97, 98 and 153 are reserved and empty.
#include "lang.h"

// Position decides the id: the number behind each entry is only a note, and inserting or removing
// a line moves the texts after it to other ids. A language file follows the same order, since
// LoadLangFile gives its first quoted string id 0, the next id 1 and so on, so a reordering here
// has to be made in the language files too. Equal texts keep separate ids, as "Browse" does at
// 123, 213, 277 and 278, which lets a language file word each one differently. The extern
// declaration in lang.h gives this constexpr array external linkage; without it the table would be
// local to this source file.
constexpr const wchar_t* const DefaultLangTexts[CLang::kTextCount] = {
    L"Tavisk",  // 0
    L"Update Mode",  // 1
    L"File(&F)",  // 2
    L"Import File(&I)",  // 3
    L"Export File(&O)",  // 4
    L"Setting(&S)",  // 5
    L"Config Setting",  // 6
    L"Modify Password",  // 7
    L"View(&V)",  // 8
    L"Language",  // 9
    L"COM Window",  // 10
    L"Tool(&T)",  // 11
    L"Creat Image(&I)",  // 12
    L"Spi Image(&S)",  // 13
    L"Bin Upload(&B)",  // 14
    L"ConfigFiles(&C)",  // 15
    L"Help(&H)",  // 16
    L"About Tavisk (&A)",  // 17
    L"Start",  // 18
    L"Setting",  // 19
    L"Import",  // 20
    L"Export",  // 21
    L"Format",  // 22
    L"Status",  // 23
    L"Number",  // 24
    L"Progress",  // 25
    L"Status",  // 26
    L"Timer",  // 27
    L"serial NO",  // 28
    L"mac addr",  // 29
    L"Device",  // 30
    L"Current link:",  // 31
    L"Available link:",  // 32
    L"Burn count:",  // 33
    L"Total pass:",  // 34
    L"Total fail:",  // 35
    L"Clear",  // 36
    L"Burn State",  // 37
    L"USBNum:",  // 38
    L"Udisk:",  // 39
    L"Auto Burn",  // 40
    L"UDiskBurn",  // 41
    L"online make_image(only device0 && make once)",  // 42
    L"Producer",  // 43
    L"Researcher",  // 44
    L"Input the User Name and Password:",  // 45
    L"User Name:",  // 46
    L"Password:",  // 47
    L"Change Password",  // 48
    L"User:",  // 49
    L"Old Password:",  // 50
    L"New Password:",  // 51
    L"Confirm Password:",  // 52
    L"Error Password!",  // 53
    L"Confirm Password Error!",  // 54
    L"Modify Password Success",  // 55
    L"Ready",  // 56
    L"Udisk update Ready",  // 57
    L"start burn",  // 58
    L"start to set RAM parameter",  // 59
    L"Fail to set RAM parameter",  // 60
    L"Begin to set registers",  // 61
    L"Fail to set registers",  // 62
    L"Fail to get registers",  // 63
    L"Set registers Sucessfully",  // 64
    L"Begin to init USB",  // 65
    L"Fail to init USB",  // 66
    L"Burn task complete",  // 67
    L"start test RAM",  // 68
    L"test RAM fail",  // 69
    L"Begin to download producer",  // 70
    L"Fail to download producer",  // 71
    L"Fail to connet usb after download producer",  // 72
    L"loading producer time out",  // 73
    L"Download producer Succcessfully",  // 74
    L"partition info is null",  // 75
    L"get medium data info fail",  // 76
    L"get free block info fail",  // 77
    L"Start to mount disk",  // 78
    L"Fail to mount disk",  // 79
    L"malloc medium fail",  // 80
    L"Start to Test",  // 81
    L"Fail to test",  // 82
    L"Begin to get nandflash chip id",  // 83
    L"Fail to get nandflash chip id",  // 84
    L"Begin to set nandflash chip parameter",  // 85
    L"Fail to set nandflash chip parameter",  // 86
    L"Begin to get spiflash chip id",  // 87
    L"Fail to get spiflash chip id",  // 88
    L"Begin to set spiflash chip parameter",  // 89
    L"Fail to set spiflash chip parameter",  // 90
    L"Begin to erase",  // 91
    L"Fail to erase",  // 92
    L"Begin to format",  // 93
    L"Fail to format",  // 94
    L"Begin to download file",  // 95
    L"Fail to download file",  // 96
    L"",  // 97
    L"",  // 98
    L"Project Name: ",  // 99
    L"Channel Number: ",  // 100
    L"Planform Tpye: ",  // 101
    L"Open COM",  // 102
    L"COM Number: ",  // 103
    L"COM Base: ",  // 104
    L"Baudrate: ",  // 105
    L"Config Command line",  // 106
    L"Command line addr:",  // 107
    L"Command line data:",  // 108
    L"burn MAC addr",  // 109
    L"force write mac addr",  // 110
    L"current mac reset",  // 111
    L"mac start addr(0x):",  // 112
    L"mac end addr(0x):",  // 113
    L"burn serial",  // 114
    L"force write serial",  // 115
    L"current serial reset",  // 116
    L"serial NO start:",  // 117
    L"serial NO end:",  // 118
    L"mac startprefix(0x):",  // 119
    L"mac endprefix(0x):",  // 120
    L"serial startprefix:",  // 121
    L"serial endprefix:",  // 122
    L"Browse",  // 123
    L"Producer: ",  // 124
    L"boot: ",  // 125
    L"boot(FNR): ",  // 126
    L"Bios:",  // 127
    L"Download to U Disk",  // 128
    L"Download to flash",  // 129
    L"Download to MTD",  // 130
    L"N.O.",  // 131
    L"bCompare",  // 132
    L"YES",  // 133
    L"NO",  // 134
    L"PC Path",  // 135
    L"Download File",  // 136
    L"Download Directory",  // 137
    L"UDisk Path",  // 138
    L"Start Address",  // 139
    L"End Address",  // 140
    L"Backup Start Address",  // 141
    L"Backup End Address",  // 142
    L"Disk Name",  // 143
    L"Link Address",  // 144
    L"File Name",  // 145
    L"bBackup",  // 146
    L"YES",  // 147
    L"NO",  // 148
    L"bin area size(MB)",  // 149
    L"Chip Type: ",  // 150
    L"USB2.0",  // 151
    L"PLLFrep_change",  // 152
    L"",  // 153
    L"Update Mode",  // 154
    L"RAM",  // 155
    L"SET GPIO",  // 156
    L"MODE",  // 157
    L"BURNED",  // 158
    L"Import...",  // 159
    L"Export...",  // 160
    L"Row:",  // 161
    L"Column:",  // 162
    L"USB Boot",  // 163
    L"Power off GPIO",  // 164
    L"BIOS Start Address",  // 165
    L"FS Reserver Blocks",  // 166
    L"RAM Type: ",  // 167
    L"Size(M): ",  // 168
    L"Bank: ",  // 169
    L"Row Length: ",  // 170
    L"Col Address: ",  // 171
    L"ChipSel:",  // 172
    L"Manual",  // 173
    L"Chip0",  // 174
    L"Chip1",  // 175
    L"Chip2",  // 176
    L"Chip3",  // 177
    L"All",  // 178
    L"Init USB",  // 179
    L"Plug GPIO",  // 180
    L"Write Register",  // 181
    L"Register: ",  // 182
    L"Bit: ",  // 183
    L"Driver List: ",  // 184
    L"N.O.",  // 185
    L"Symbol",  // 186
    L"User Disk",  // 187
    L"Infor",  // 188
    L"Attibute",  // 189
    L"Size(M)",  // 190
    L"volume",  // 191
    L"FS Reserver Blocks",  // 192
    L"NonFS Reserve Size",  // 193
    L"Nandflash List: ",  // 194
    L"SpiNandflash List: ",  // 195
    L"Spiflash list:",  // 196
    L"Start Infineon module burn",  // 197
    L"Infineon module burn fail",  // 198
    L"device_synchronized!",  // 199
    L"failed to boot target board",  // 200
    L"Start to download fls file",  // 201
    L"Start to download eep file",  // 202
    L"failed to download fls file",  // 203
    L"failed to download eep file",  // 204
    L"download mode",  // 205
    L"XB only",  // 206
    L"Infineon only",  // 207
    L"Both",  // 208
    L"Burn Setting",  // 209
    L"Baudrate: ",  // 210
    L"download fls:",  // 211
    L"download eep:",  // 212
    L"Browse",  // 213
    L"GPIO Setting",  // 214
    L"GPIO Setting_fail",  // 215
    L"fail to set param to producer",  // 216
    L"start to download bin",  // 217
    L"fail to download bin",  // 218
    L"start to download img",  // 219
    L"fail to download img",  // 220
    L"start to download boot",  // 221
    L"fail to download boot",  // 222
    L"start write mac addr into pex",  // 223
    L"write mac addr into pex fail",  // 224
    L"start write serial addr into pex",  // 225
    L"write serial addr into pex fail",  // 226
    L"Begin to download change clk",  // 227
    L"Fail to download change clk",  // 228
    L"loading change clk time out",  // 229
    L"Fail to connet usb after download change clk",  // 230
    L"set burn mode",  // 231
    L"set burn mode fail",  // 232
    L"set burn erase mode",  // 233
    L"set burn erase mode fail",  // 234
    L"set nand para",  // 235
    L"set nand para fail",  // 236
    L"set security area",  // 237
    L"set security area fail",  // 238
    L"bin upload fail",  // 239
    L"get bad block information fail",  // 240
    L"read mac addr in pexfile",  // 241
    L"read mac addr  error",  // 242
    L"read serial addr in pexfile",  // 243
    L"read serial addr error",  // 244
    L"burn mac addr compare",  // 245
    L"burn mac addr beyond the most",  // 246
    L"burn serial addr compare",  // 247
    L"burn serial addr beyond the most",  // 248
    L"set reserve area",  // 249
    L"set reserve area fail",  // 250
    L"create partition",  // 251
    L"create partition fail",  // 252
    L"close",  // 253
    L"close fail",  // 254
    L"pls input the num must be 0~9\uFF0CA~F\uFF0Ca~f",  // 255
    L"MAC Addr format must be 00:00:00",  // 256
    L"mac start addr high Length less than 8 !!",  // 257
    L"mac start addr low Length less than 8 !!",  // 258
    L"mac end addr high Length less than 8 !!",  // 259
    L"mac end addr low Length less than 8 !!",  // 260
    L"the string is not 0~9\uFF0CA~F\uFF0Ca~f !!!!",  // 261
    L"h_mac_start_addr and h_end_addr is differnt!!",  // 262
    L"l_mac_start addr is more than l_mac_end_addr !!",  // 263
    L"h_serial_start_addr str Length less than 10 !!",  // 264
    L"l_serial_start_addr str Length less than 6 !!",  // 265
    L"h_serial_end_addr str Length less than 10 !!",  // 266
    L"l_serial_end_addr str Length less than 6 !!",  // 267
    L"h_serial_start_addr and h_end_addr is differnt!!",  // 268
    L"l_serial_start_addr is more than l_end_addr!!",  // 269
    L"mac addr  reset succeed, current = start !!",  // 270
    L"current serial  reset succeed, current = start !!",  // 271
    L"start set channel id",  // 272
    L"get the channel id is error",  // 273
    L"Image Create Box",  // 274
    L"sourcefolder:",  // 275
    L"destfolder:",  // 276
    L"Browse",  // 277
    L"Browse",  // 278
    L"Imagename:",  // 279
    L"capacity(MByte):",  // 280
    L"pagesize(Byte):",  // 281
    L"sectorsize(Byte):",  // 282
    L"make information:",  // 283
    L"Ready Image make...",  // 284
    L"Image making...",  // 285
    L"Begin",  // 286
    L"End",  // 287
    L"Image make success!!",  // 288
    L"Image make fail!!",  // 289
    L"getting folder info!!",  // 290
    L"get folder info fail!!",  // 291
    L"capacity size is no enough!!",  // 292
    L"param error!!",  // 293
    L"source folder empty!",  // 294
    L"Destination folder empty!",  // 295
    L"image name empty!",  // 296
    L"capacity empty!",  // 297
    L"sector empty!",  // 298
    L"page size empty!",  // 299
    L"set nand gpioce fail!",  // 300
    L"download channel addr fail!",  // 301
    L"set com mode fail!",  // 302
    L"download com mode fail!",  // 303
    L"image making",  // 304
    L"make image success!",  // 305
    L"make image fail!",  // 306
    L"finish make image and reset!",  // 307
    L"Process is running, make sure to close or no!",  // 308
    L"Input verify string",  // 309
    L"Import file success!",  // 310
    L"Import file fail!",  // 311
    L"wait...",  // 312
    L"Export file success!",  // 313
    L"Export file fail!",  // 314
    L"All data will be lost, make sure to format or not",  // 315
    L"Spiflash Mirror",  // 316
    L"Choose the spi,please!",  // 317
    L"SPI:",  // 318
    L"No SPI can choose",  // 319
    L"Open help file error",  // 320
    L"Physical Format",  // 321
    L"OK",  // 322
    L"Cancel",  // 323
    L"driver volume name must not be",  // 324
    L"the mac addr is special addr\uFF0Cplease modification",  // 325
    L"the mac addr can not be zero",  // 326
    L"get highID fail,produce is not too old",  // 327
    L"before creat disk to get all free block",  // 328
    L"the capacity of the nand/sd is differnt",  // 329
    L"check the capacity of ervery device",  // 330
    L"bin upload complete",  // 331
    L"bin upload, and pelease enter massboot to start",  // 332
    L"spiflash upload complete",  // 333
    L"spiflash upload fail",  // 334
    L"spiflash upload, and pelease enter massboot to start",  // 335
    L"start upload spiflash all data",  // 336
};

namespace {
// Adds up, during compilation, the characters that LoadDefaultTexts needs to lay the texts out one
// behind the other, and returns -1 if a slot of the table holds no text. The result serves the two
// assertions below, so a table that is too short or too long stops the build instead of showing up
// when the program starts. Being constexpr, it can read the table only because the table is
// constexpr as well, and it counts characters itself because wcslen is not usable in a constant
// expression under the language standard.
constexpr int TotalLength() {
    int total = 0;
    // The array type carries its bound, so the loop visits all 337 slots, including those for
    // which no initializer was written. It does not stop at an empty text: ids 97, 98 and 153 are
    // valid pointers to a lone terminator, and the count goes on behind them.
    for (const wchar_t* t : DefaultLangTexts) {
        // Slots without an initializer are null, and they gather at the end of the table. Leaving
        // out one line, or the comma between two lines, which makes the compiler join both
        // literals into one, gives 336 texts: the later ones move down by one id and slot 336
        // stays null. The check has to come before the character loop, which would otherwise read
        // through the null pointer. One text too many needs no check here, because the compiler
        // rejects more initializers than the array has elements.
        if (t == nullptr) return -1;
        int n = 0;
        while (t[n] != L'\0') ++n;
        // The extra one is the terminator, which GetString relies on to find the end of a text in
        // the shared buffer. This is the same step by which LoadDefaultTexts moves its write
        // position, and the two must stay equal for the size check to mean anything. "Tavisk" adds
        // 7 and "Update Mode" adds 12, so ids 0, 1 and 2 start at offsets 0, 7 and 19. An empty
        // text still adds 1 and so has an offset of its own.
        total += n + 1;
    }
    // At this point the sum equals the position LoadDefaultTexts reaches after its last text,
    // which is the number of wchar_t it uses, not a number of bytes.
    return total;
}
}  // namespace

// With all slots filled the sum is at least 337, since even an empty text counts its terminator,
// so only the -1 of a null slot can fail this test. LoadDefaultTexts depends on it: it passes each
// entry to wcslen without looking for null. An id that is no longer needed should therefore keep
// an empty literal, as the reserved ids do, so that the ids behind it stay where they are.
static_assert(TotalLength() > 0, "every text id has a built-in text");
// A sum equal to the limit still fits, because the last terminator is already counted: 16850 units
// occupy indexes 0 to 16849. While this holds, the length test inside LoadDefaultTexts does not
// reject the built-in table, and that matters because InitLang falls back on it without looking at
// the result. When longer texts break the assertion, raise kDefaultBufferChars in lang.h; the
// allocation and the run-time test use the same constant. Language files are not bound by it, as
// their buffer is sized from the file. The value -1 would pass here, so the assertion above is
// needed as well.
static_assert(TotalLength() <= CLang::kDefaultBufferChars, "the built-in texts fit the default text buffer");
