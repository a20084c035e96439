# Test descriptions of "АСК JORVA" for the reader's tests, written by
# Python's codecs: the same text in Windows-1251 and in code page 866 (with
# Ё, ё and №, CR LF line ends and TABs), a file without an "РМ" record and
# an empty one. Usage: acs_files.py FOLDER
import os
import sys

TEXT = (
    "Описание проверки жгута Ё-12\r\n"
    "*звезда до первой записи\r\n"
    "1 РМ, Подключение\r\n"
    "X1 = 1.1 - 1.10\r\n"
    "X2\t= 2.1 - 2.10,\r\n"
    "      2.12   \r\n"
    "2 ЦУ Цепи ёлки\r\n"
    "*X1/1, X2/1 *X1/2  X2/2 {пара №1}\r\n"
    "*$A+ №2\r\n"
    "3 ПИ, Проверка изоляции\r\n"
    "  500 В, 20 <\r\n"
    "{коммент\r\n"
    " в две строки}  хвост *X3/1\r\n"
    "4 ЭТ Сопротивление\r\n"
    "\t10 Ом < R < 20 Ом\r\n"
    "*X1:1 X1:2\r\n"
    "5 ЗЗ Неизвестный код\r\n"
    "6 ПР\r\n"
    "*X1:5-*7\r\n"
)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, codec in (("win.acs", "cp1251"), ("dos.acs", "cp866")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(TEXT.encode(codec))
    with open(os.path.join(folder, "norm.acs"), "wb") as f:
        f.write("1 ЦУ Цепи\r\n*X1:1 X1:2\r\n".encode("cp1251"))
    with open(os.path.join(folder, "empty.acs"), "wb") as f:
        pass


main()
