<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>TForm1</name>
    <message>
        <source>Sets the semi-transparency bit (bit 15) of every colour but black, so the console draws it half see-through. Off: the bit is cleared.</source>
        <translation>黒以外のすべての色に半透明ビット（ビット 15）を立て、本体で半透明に描かれるようにします。オフにするとビットを消します。</translation>
    </message>
    <message>
        <source>Black becomes the cut-out colour 0x0000, drawn as a see-through hole. Off: black becomes 0x8000, drawn black.</source>
        <translation>黒を抜き色 0x0000 にし、透けて見える穴として描かれるようにします。オフにすると黒は 0x8000 になり、黒で描かれます。</translation>
    </message>
    <message>
        <source>Keeps each file's former content as NAME.BAK beside it.</source>
        <translation>書き換える前の内容を、同じフォルダの NAME.BAK に残します。</translation>
    </message>
    <message>
        <source>Drop TIM files or folders here, or click (or press Enter) to choose files.</source>
        <translation>TIM ファイルやフォルダをここにドロップするか、クリック（または Enter キー）でファイルを選びます。</translation>
    </message>
    <message>
        <source>Show no more for this drop</source>
        <translation>このドロップではもう表示しない</translation>
    </message>
    <message>
        <source>%1 files: %2 rewritten, %3 unchanged, %4 refused.</source>
        <translation>%1 ファイル：書き換え %2、変更なし %3、対象外 %4。</translation>
    </message>
    <message>
        <source>%1 files: %2 rewritten, %3 unchanged, %4 refused, %5 not done.</source>
        <translation>%1 ファイル：書き換え %2、変更なし %3、対象外 %4、未処理 %5。</translation>
    </message>
    <message>
        <source>Stopped.</source>
        <translation>中止しました。</translation>
    </message>
    <message>
        <source>Not shown:</source>
        <translation>表示しなかったお知らせ：</translation>
    </message>
    <message>
        <source>... and %1 more.</source>
        <translation>ほか %1 件。</translation>
    </message>
    <message>
        <source>Choose TIM files</source>
        <translation>TIM ファイルを選ぶ</translation>
    </message>
    <message>
        <source>TIM images (*.tim *.TIM)</source>
        <translation>TIM 画像 (*.tim *.TIM)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>すべてのファイル (*)</translation>
    </message>
    <message>
        <source>Write a patch for this disc image? The image itself stays as it is.</source>
        <translation>このディスクイメージのパッチを作りますか？イメージそのものは書き換えません。</translation>
    </message>
    <message>
        <source>Write a patch for each of these disc images? The images themselves stay as they are.</source>
        <translation>これらのディスクイメージのパッチをそれぞれ作りますか？イメージそのものは書き換えません。</translation>
    </message>
</context>
</TS>
