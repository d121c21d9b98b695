// The byte format: what a write puts on disk, and hand-written files of every value type.
#include "hive_test_support.h"

namespace {

using V = HiveValue;

TEST_F(HiveTest, FirstWriteOnAFreshFolderIsExactlyOneFrame) {
    open();
    // readFile() returns empty for a missing file too, so this pins only that opening writes no
    // bytes.
    EXPECT_EQ(readData(), QByteArray());
    await(hive.setBool("k", true));
    // Length 13 in little-endian order, counting itself and the checksum; key type 1, key length
    // 1, "k"; value type 3 (bool) and 1 for true; then the CRC-32 of the 9 bytes before it.
    EXPECT_EQ(readData().toHex(' '), QByteArray("0d 00 00 00 01 01 6b 03 01 b8 fa 32 8a"));
    EXPECT_TRUE(QFileInfo::exists(hiveDir() + "/settings.lock"));

    await(hive.setInt("n", 5));
    // Skips the 13 bytes of the first frame, which the second write must leave in front.
    const QByteArray second = readData().mid(13);
    // 4 length + key (1 + 1 + 1) + type 1 + double 5.0 + crc
    EXPECT_EQ(second.toHex(' '), handFrame("n", Bytes().u8(1).f64(5.0).bytes()).toHex(' '));
    // The value starts at 7, after the length (4) and key (3), and takes 9 bytes: the type and a
    // double. Integers are stored as doubles, hence 5 as 5.0.
    EXPECT_EQ(second.mid(7, 9).toHex(' '), QByteArray("01 00 00 00 00 00 00 14 40"));
    EXPECT_EQ(hive.getInt("n"), 5);
}

TEST_F(HiveTest, HandWrittenFramesOfEveryTypeReadBack) {
    struct Row {
        const char* key;
        QByteArray encoded;
        HiveValue expected;
    };
    const QByteArray zhong = QString("中文").toUtf8();
    // Each encoding starts with its type byte. Texts, byte strings, lists and maps follow with a
    // 32-bit count; typed lists then hold bare elements, while mixed lists and maps repeat a type
    // byte before every item, map keys included.
    const QList<Row> rows = {
        {"none", Bytes().u8(0).bytes(), V()},
        {"int", Bytes().u8(1).f64(9007199254740992.0).bytes(), V(qint64(9007199254740992))},
        {"negInt", Bytes().u8(1).f64(-42.0).bytes(), V(qint64(-42))},
        {"double", Bytes().u8(2).f64(0.25).bytes(), V(0.25)},
        {"boolFalse", Bytes().u8(3).u8(0).bytes(), V(false)},
        {"text", Bytes().u8(4).str(zhong).bytes(), V(QString("中文"))},
        {"emptyText", Bytes().u8(4).u32(0).bytes(), V(QString())},
        {"bytes", Bytes().u8(5).u32(3).raw(QByteArray("\x00\xff\x10", 3)).bytes(),
         V(QByteArray("\x00\xff\x10", 3))},
        {"intList", Bytes().u8(6).u32(3).f64(1).f64(-2).f64(3).bytes(), V(QList<qint64>{1, -2, 3})},
        {"doubleList", Bytes().u8(7).u32(2).f64(1.5).f64(-0.5).bytes(), V(QList<double>{1.5, -0.5})},
        {"boolList", Bytes().u8(8).u32(3).u8(1).u8(0).u8(1).bytes(), V(QList<bool>{true, false, true})},
        {"textList", Bytes().u8(9).u32(2).str("a").str(zhong).bytes(), V(QStringList{"a", "中文"})},
        {"mixed", Bytes().u8(10).u32(4).u8(1).f64(7).u8(4).str("x").u8(0).u8(9).u32(1).str("y").bytes(),
         V(V::MixedList{V(qint64(7)), V("x"), V(), V(QStringList{"y"})})},
        {"map",
         Bytes()
             .u8(11)
             .u32(2)
             .u8(4)
             .str("a")
             .u8(3)
             .u8(1)
             .u8(4)
             .str("nested")
             .u8(10)
             .u32(1)
             .u8(2)
             .f64(2.5)
             .bytes(),
         V(V::Map{{V("a"), V(true)}, {V("nested"), V(V::MixedList{V(2.5)})}})},
    };
    Bytes file;
    for (const Row& r : rows) {
        file.raw(handFrame(r.key, r.encoded));
    }
    // An integer key (kept, though the API reads only text keys), a replacement and a deletion.
    {
        Bytes intKeyFrame;
        // Length 15: 4 for itself, 1 for key type 0, 4 for the key, 2 for the bool value and 4 for
        // the checksum added below.
        intKeyFrame.u32(4 + 1 + 4 + 2 + 4).u8(0).u32(77).u8(3).u8(1);
        file.raw(intKeyFrame.bytes()).u32(zcrc(intKeyFrame.bytes()));
    }
    file.raw(handFrame("replaced", Bytes().u8(4).str("old").bytes()));
    file.raw(handFrame("replaced", Bytes().u8(4).str("new").bytes()));
    file.raw(handFrame("gone", Bytes().u8(3).u8(1).bytes()));
    file.raw(handFrame("gone", QByteArray()));
    writeFile(dataPath(), file.bytes());

    open();
    // The file still holds a replaced and a deleted entry, so this also shows that opening does
    // not rewrite it for a few dead frames.
    EXPECT_EQ(readData(), file.bytes()) << "a sound file is left untouched";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        // Presence is checked apart from the value because the "none" row stores a null, which
        // still counts as an entry.
        EXPECT_TRUE(hive.containsKey(r.key));
        EXPECT_EQ(hive.get(r.key), r.expected);
    }
    EXPECT_EQ(hive.getString("replaced"), "new");
    EXPECT_FALSE(hive.containsKey("gone"));
    EXPECT_EQ(hive.getStringList("textList"), (QStringList{"a", "中文"}));
    EXPECT_EQ(hive.getIntList("intList"), (QList<qint64>{1, -2, 3}));
    EXPECT_EQ(hive.getDouble("double"), 0.25);
    EXPECT_EQ(hive.getInt("int"), qint64(9007199254740992));

    // What the store writes itself reads back the same after reopening, every type alike.
    for (const Row& r : rows) {
        // setBool takes any HiveValue despite its name, so one call covers all the types.
        await(hive.setBool(QString("copy_") + r.key, r.expected));
    }
    // Reopening makes the values come from the file and not from memory.
    reopen();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(hive.get(QString("copy_") + r.key), r.expected);
    }
}

TEST_F(HiveTest, ListsOfUniformMixedValuesReadAsTypedLists) {
    // A list written without its element type known is stored as a mixed list.
    writeFile(dataPath(),
              Bytes()
                  .raw(handFrame("ints", Bytes().u8(10).u32(2).u8(1).f64(4).u8(1).f64(5).bytes()))
                  .raw(handFrame("texts", Bytes().u8(10).u32(1).u8(4).str("t").bytes()))
                  .raw(handFrame("mix", Bytes().u8(10).u32(2).u8(1).f64(4).u8(4).str("t").bytes()))
                  .bytes());
    open();
    // The elements decide at reading time: two integers pass as an integer list, whereas one
    // integer beside a text throws, as does asking for the wrong uniform type.
    EXPECT_EQ(hive.getIntList("ints"), (QList<qint64>{4, 5}));
    EXPECT_EQ(hive.getStringList("texts"), QStringList{"t"});
    EXPECT_THROW(hive.getIntList("mix"), HiveTypeError);
    EXPECT_THROW(hive.getStringList("ints"), HiveTypeError);
}

TEST_F(HiveTest, IntegersBeyondTwoToThe53KeepWhatTheFileKeeps) {
    open();
    // 9007199254740993 is the first positive integer a double cannot hold; it rounds to
    // 9007199254740992.
    const qint64 big = (qint64(1) << 53) + 1;
    await(hive.setInt("big", big));
    const qint64 inMemory = hive.getInt("big");
    // Memory must already give the rounded value, or the setting would change at the next start.
    EXPECT_EQ(inMemory, qint64(1) << 53);
    reopen();
    EXPECT_EQ(hive.getInt("big"), inMemory);
}

TEST_F(HiveTest, KeysLongerThan255BytesAreRefusedWithoutAChange) {
    open();
    // The limit counts bytes, since a frame stores the key length in one byte: 86 characters of 3
    // bytes are too many, 85 would just fit.
    const QString longKey(86, QChar(0x4E2D)); // 258 bytes in UTF-8
    // Nothing is awaited here, so the refusal has to come from the call itself.
    EXPECT_THROW(hive.setBool(longKey, true), std::invalid_argument);
    EXPECT_FALSE(hive.containsKey(longKey));
    const QString maxKey(255, 'k');
    await(hive.setBool(maxKey, true));
    reopen();
    EXPECT_TRUE(hive.getBool(maxKey));
}

} // namespace
