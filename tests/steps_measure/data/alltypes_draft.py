# Writes the draft of samples/alltypes.qrx: python3 alltypes_draft.py OUT.xml. Its checksum is
# stamped by the program's own writer (QRX_ALLTYPES_DRAFT=OUT.xml build/bin/test_alltypes).
import struct
import sys
from xml.sax.saxutils import quoteattr, escape

def bmp(w, h):
    row = (w * 3 + 3) // 4 * 4
    data = bytearray()
    for y in range(h):
        r = bytearray()
        for x in range(w):
            frame = x < 2 or y < 2 or x >= w - 2 or y >= h - 2
            r += bytes((0xC0, 0x20, 0x20) if frame else (0x30, 0xC0, 0xF0))
        r += b'\0' * (row - len(r))
        data += r
    head = b'BM' + struct.pack('<IHHI', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return (head + info + data).hex().upper()

steps = []
def S(tag, comment, attrs=None, text=None, flags=0):
    steps.append((tag, comment, attrs or {}, text, flags))

S('mainparams', '', {'OKname': 'Жгут Ж-6483 (образец всех проверок)', 'LogComment': '1'})
S('commentstep', 'Образец всех видов проверок', {'Message': 'Образец программы: описание жгута, настройки, измерения, диалоги оператора, переходы, программа измерений, таблицы и приборы стенда.'})
S('starthist', 'История исполнения')
S('resettime', 'Отсчёт времени проверки')
# --- description
S('translcablesok', 'Жгут кабелями', {'useunused': '0', 'use_file': '0'},
  '; образцовый жгут двумя кабелями\n'
  'КАБЕЛЬ "W1" {\nРАЗЪЕМЫ:\nX1:1-10;\nX2:1-10;\nP1:1-5;\n'
  'ЦЕПИ:\nX1:1-3 = X2:1-3;\nX1:4, X2:4, P1:1;\nX1:5/6 = X2:5/6;\nX1:7, P1:2;\nX1:8, P1:3;\n'
  'X2:7, P1:4;\nX2:8, P1:5;\nX1:9;\nX1:10;\nX2:9;\n}\n'
  'КАБЕЛЬ "W2" {\nРАЗЪЕМЫ:\nX3:1-12;\nX4:1-8;\nP2:1-5;\n'
  'ЦЕПИ:\nP2:1, X3:4;\nP2:2, X3:7;\nP2:3, X3:8;\nP2:4, X4:1;\nP2:5, X4:2;\n'
  'X3:1/2 = X4:3/4;\nX3:9/10;\nX3:12;\n}\n'
  'СОЕДИНЕНИЯ\n"W1" X1 = X1;\n"W1" X2 = X2;\n"W2" X3 = X3;\n"W2" X4 = X4;\n"W1" P1 = "W2" P2;\n')
S('translinstrchans', 'Имена каналов приборов', {'use_file': '0'}, '; каналы коммутатора названы в instruments.cfg как разъёмы жгута\n')
S('translinstrcon', 'Соединения жгута с коммутатором', {'use_file': '1', 'use_file_q': '0', 'file': 'harness.con'})
S('translrealcha', 'Реальные цепи (для отладки)', {'skipnfound': '0', 'use_file': '0'},
  '№1 = X1:1, X2:1;\n№2 = X1:2, X2:2;\n')
S('translpairs', 'Провода жгута парами точек', {'colw1': '0', 'colw2': '0', 'logchains': '1', 'skipnfound': '0', 'addchains': '0'},
  'X1:1;X2:1;\nX1:2;X2:2;\nX1:3;X2:3;\nX1:4;X2:4;\nX2:4;X3:4;\nX1:5;X2:5;\nX1:6;X2:6;\nX1:7;X3:7;\n'
  'X1:8;X3:8;\nX2:7;X4:1;\nX2:8;X4:2;\nX3:1;X4:3;\nX3:2;X4:4;\nX3:9;X3:10;\n')
S('translcha', 'Цепи жгута', {'use_file': '1', 'use_file_q': '0', 'file': 'harness.cha', 'add_chains': '0', 'add_points': '0', 'add_cross': '0', 'log_info': '0', 'skipnfound': '0'})
S('conncrossjacks', 'Переходники', {'colw1': '0', 'colw2': '0', 'mode': '0'}, '')
S('excljacks', 'Исключённые разъёмы', {'mode': '0', 'log': '1'}, '')
S('chainopts', 'Цепи всех опций', {'optnum': '1'}, '*')
S('chainoptsnorm', 'Нормы цепей опций', {}, '1: R(2) KZ(100000);')
S('translexcal', 'Сопротивления оснастки', {'add_extdr': '0', 'use_file': '0'}, 'СОПРОТИВЛЕНИЯ\nX1:1 = 0.01;\nX2:1 = 0.01;\n')
S('translexcal_c', 'Ёмкости оснастки', {'use_file': '0'}, 'ЕМКОСТИ\nX4:7, X4:8 = 10p;\n')
# --- instruments' own checks
S('sftrelays', 'Самоконтроль реле', {'what': '0', 'alg': '1', 'fourwire': '0'})
S('check4w', 'Оснастка 4-проводная', {'onerror': '0', 'check': '0'}, 'X1:1-10\n')
# --- dialogs
S('msgpopup', 'Подготовка', {'Title': 'Подготовка', 'Message': 'Подключите жгут к стенду и закройте дверь.', 'type': '0', 'msgflags': '0', 'butt1': '', 'butt2': '', 'label': ''})
S('picturepopup', 'Схема подключения', {'Title': 'Схема подключения', 'Message': 'Проверьте подключение по схеме.', 'type': '0', 'msgflags': '0', 'txtcenter': '1', 'butt1': '', 'butt2': '', 'label': '', 'bmpExt': 'bmp'}, bmp(48, 24))
S('msgledpopup', 'Индикаторы разъёмов', {'Title': 'Индикаторы', 'leds': 'H1:1-3', 'Message': 'Подключите разъёмы X1, X2 и X3, отмеченные горящими индикаторами.', 'type': '0', 'msgflags': '0', 'butt1': '', 'butt2': '', 'label': ''})
S('ledsctrl', 'Зажечь индикаторы', {'leds': 'H1:5,H1:8', 'todo': '3'})
S('ledsctrl', 'Погасить индикаторы', {'leds': '', 'todo': '0'})
S('queryvars', 'Номер жгута', {'Title': 'Номер жгута', 'Message': 'Введите номер жгута', 'msgflags': '0', 'nolog': '0', 'nSel': '1', 'msg0': 'Номер', 'type0': '0', 'var0': '$$NOMER', 'value0': '1'})
S('logvarpopup', 'Серийный номер', {'Title': 'Серийный номер', 'Message': 'Серийный номер жгута', 'msgflags': '0', 'varName': '<СЕРИЯ>', 'use_file': '0', 'nSel': '0'})
S('multiselect', 'Объём проверки', {'Title': 'Объём проверки', 'Message': 'Выберите объём проверки', 'msgflags': '0', 'nSel': '2', 'msg0': 'Полная проверка', 'label0': 'Измерения', 'msg1': 'Только описание', 'label1': 'Конец'})
S('label', 'Измерения')
# --- setup and measuring
S('setupr', '', {'range': '0', 'aper': '0.02', 'measdelay': '-1'})
S('testr', 'Целостность цепей', {'RN': '1', 'onerror': '0', 'alg': '0', 'polarity': '0', 'longtime': '0', 'meastime': '0', 'log_min': '0', 'log_max': '0', 'log_mean': '0'})
S('testkz', 'Замыкания между цепями', {'RN': '1000', 'alg': '0', 'onerror': '0', 'chgpolarity': '0', 'dofast': '0', 'mxcheck': '1', 'allpoints': '0', 'longtime': '0', 'meastime': '0'})
S('testtopology', 'Топология жгута', {'RN': '1', 'RNKZ': '1000', 'onerror': '0', 'kz_precision': '0', 'chk_elem': '1', 'simple_log': '0', 'log_min': '0', 'log_max': '0', 'log_mean': '0'})
S('testrvibro', 'Контакт при вибрации', {'RN': '1', 'DRN': '0.5', 'freq': '500', 'onerror': '0', 'alg': '0', 'polarity': '0', 'waitoper': '0', 'meastime': '1', 'dRtime': '0', 'log_min': '0', 'log_max': '0', 'log_mean': '0'})
S('checknou', 'Отсутствие напряжения', {'UN': '0.5', 'alg': '2', 'full': '0', 'basepoint': 'X3:12', 'onerror': '0'})
S('setuppnp', '', {'I': '1'})
S('setupze1920', '', {'aper': '0.1', 'measdelay': '-1', 'U': '1', 'freq': '1000', 'bias': '0'})
S('program', 'Программа измерений элементов', {'onerror': '0', 'mode': 'PROGUSERMODE', 'nolog': '0', 'use_file': '1', 'use_file_q': '0', 'file': 'alltypes.qrxprog'})
S('tablechecksetup', 'Колонки таблиц', {'logmode': '1', 'swapcheckval': '0', 'col_line': '№', 'col_cont1': 'Контакт 1', 'col_cont2': 'Контакт 2', 'col_check': 'Норма', 'col_val': 'Измерено', 'col_passfail': 'Результат', 'msg_pass': 'НОРМА', 'msg_fail': 'НЕ НОРМА'})
S('tablecheck', 'Сопротивления пар точек', {'onerror': '0', 'measonfail': '0', 'runmode': '0', 'logchains': '0', 'skipnfound': '0', 'addchains': '0', 'mode': 'R', 'header': 'Сопротивления пар точек', 'colw1': '0', 'colw2': '0', 'colw3': '0'},
  ';;Провода;\nX1:1;X2:1;<1;\nX1:5;X2:5;<1;\n;;Резистор R1;\nX3:5;X3:6;1k +-5%;\n')
S('testtwistedpairs', 'Витые пары', {'log_good': '0', 'use_file': '0'}, 'X1:1, X1:2;\nX2:7, X2:8;\n')
S('setupriz', '', {'U': '500', 'GND': '0', 'uselowvolt': '0', 'URize': '0.2', 'UFallAdd': '0', 'aper': '0.02', 'measdelay': '-1', 'dontAboveMom': '0'})
S('testriz', 'Сопротивление изоляции', {'alg': '0', 'RN': '1e8', 'onerror': '0', 'RNpair': '0', 'warnLowU': '0', 'chgpolarity': '0', 'dofast': '0', 'mxcheck': '1', 'allpoints': '0', 'maxChains': '0', 'maxChainsGrp': '0', 'longtime': '0', 'log_min': '0'})
S('setuppriz', '', {'U': '1500', 'GND': '0', 'T': '1', 'URize': '0.5', 'UFallAdd': '0', 'acdc': '0'})
S('testpriz', 'Электрическая прочность изоляции', {'alg': '0', 'onerror': '0', 'chgpolarity': '0', 'dofast': '0', 'allpoints': '0', 'maxChains': '0', 'maxChainsGrp': '0', 'meascurr': '0', 'logfull': '0'})
S('actprobe', 'Поиск контакта щупом', {'probe': 'X2:10', 'aper': '0.002', 'diam': '10', 'bmpExt': 'bmp',
  'table': 'X1:1;10;10;\nX1:2;30;10;\nX1:3;50;10;\n'}, bmp(64, 24))
# --- instruments
S('aspelctrl', 'Импульс ASPEL', {'todo': '2', 'width': '0.3', 'delay': '0', 'period': '0', 'npulses': '0', 'threadName': 'Импульс', 'OKconts1': 'A1:1', 'OKconts2': ''})
S('aspelwaveform', 'Диаграмма ASPEL', {'delay': '0', 'threadName': 'Диаграмма'}, '0 1 A1:2;\n0.2 0 A1:2;\n')
S('waitstopthread', 'Конец импульса', {'name': 'Импульс', 'todo': '0', 'tmo': '5'})
S('guronctrl', 'Включить GURON24', {'todo': '1', 'width': '0', 'delay': '0', 'period': '0', 'npulses': '0', 'threadName': '', 'OKconts1': 'G1:1'})
S('guronwaveform', 'Диаграмма GURON24', {'delay': '0', 'threadName': 'ДиаграммаG'}, '0 1 G1:2;\n0.2 0 G1:2;\n')
S('kusta104defseq', 'Циклограмма KUSTA104', {}, '#1 {\n100: +K1:1, -K1:2;\n200;\n300: откл все\n}\n')
S('setupvelsa', 'Настройка анализатора', {'param': 'S21', 'alg': '1', 'nFreq': '20', 'aper': '1', 'Fmin': '60000000', 'Fmax': '6e+09', 'Message': ''})
S('testvelsa', 'Затухание кабеля', {'onerror': '0', 'nCycles': '0', 'header': 'Затухание кабеля', 'colw1': '0', 'colw2': '0', 'colw3': '0'}, '100МГц;1ГГц;>-3 <0;\n1ГГц;3ГГц;>-6 <-2;\n')
S('mbopenstep', 'Вольтметр', {'name': 'Вольтметр', 'addr': 'TCPIP0::127.0.0.1::56483::SOCKET', 'tmo': '2000', 'termchar': '10', 'termchar_en': '1'})
S('mbcmdstep', 'Опрос вольтметра', {'onerror': '0', 'name': 'Вольтметр'}, '*IDN?\n')
S('waittime', 'Пауза', {'waitTime': '0.2', 'waitType': '0'})
S('gotostep', 'Переход к концу', {'todo': '', 'cond': '', 'label': 'Конец'})
S('commentstep', 'Пропускается переходом', {'Message': 'Этот шаг обходится переходом.'})
S('label', 'Конец')
S('logstep', 'Заключение', {'Title': 'Заключение', 'Message': 'Проверка жгута окончена.', 'type': '0'})
S('abortTag', 'Завершение')
S('guronctrl', 'Выключить GURON24', {'todo': '0', 'width': '0', 'delay': '0', 'period': '0', 'npulses': '0', 'threadName': '', 'OKconts1': ''})

out = ['<?xml version="1.0"?>', '<VIR6483 CRC32="00000000" Password="">']
for tag, comment, attrs, text, flags in steps:
    out.append('    <step steptag="%s" flags="%d" comment=%s>' % (tag, flags, quoteattr(comment)))
    a = ''.join(' %s=%s' % (k, quoteattr(v, {'\n': '&#10;'})) for k, v in attrs.items())
    if text is None:
        out.append('        <params%s/>' % a)
    else:
        out.append('        <params%s>%s</params>' % (a, escape(text)))
    out.append('    </step>')
out.append('</VIR6483>')
open(sys.argv[1], 'wb').write(('\r\n'.join(out) + '\r\n').encode('utf-8'))
keys = {s[0] for s in steps}
print(len(keys), 'types')
