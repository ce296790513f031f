# Writes the fixtures of import_missing_texts, import_month_year, import_yyyymm and
# import_user_sidecar: small monthly and daily series in the forms spreadsheets, pandas and
# R users export (missing values as text, month-year and day.month.year dates, yyyymm numbers).
import datetime, math

miss = {('p2', 5): 'n/a', ('p3', 9): 'N/A', ('p4', 11): '#N/A', ('p1', 20): 'null', ('p2', 30): 'NA'}
with open('import_missing_texts.csv', 'w') as f:
    f.write('product,date,sales,units\n')
    for k, p in enumerate(['p1', 'p2', 'p3', 'p4']):
        for i in range(36):
            v = 100 + 10 * k + 5 * math.sin(i * math.pi / 6) + 0.5 * i + (i * i * 7919 % 13) / 10
            units = '"1,%03d"' % (i * 7) if (p == 'p1' and i == 0) else str(900 + i)
            f.write(f'{p},{2019 + i // 12}-{i % 12 + 1:02d}-01,{miss.get((p, i), "%.2f" % v)},{units}\n')
mon = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']
for name in ['import_month_year.csv', 'user_forms/month_year.csv']:
    with open(name, 'w') as f:
        f.write('product,month,sales\n')
        for p in ['a', 'b']:
            for i in range(24):
                f.write(f'{p},{mon[i % 12]}-{2021 + i // 12},{100 + i + (5 if p == "b" else 0) + (i * 31 % 7)}\n')
with open('import_month_year_short.csv', 'w') as f:
    f.write('product,month,sales\n')
    for i in range(24):
        f.write(f'a,{mon[i % 12]}-{21 + i // 12},{100 + i + (i * 31 % 7)}\n')
for name in ['import_dotted.csv', 'user_forms/dotted.csv']:
    with open(name, 'w') as f:
        f.write('product,day,sales\n')
        for i in range(30):
            d = datetime.date(2021, 1, 31) + datetime.timedelta(days=i)
            f.write(f'a,{d.day:02d}.{d.month:02d}.{d.year},{50 + i % 7}\n')
with open('import_yyyymm.csv', 'w') as f:
    f.write('product,month,sales\n')
    for p in ['a', 'b']:
        for i in range(36):
            f.write(f'{p},{2021 + i // 12}{i % 12 + 1:02d},{100 + i + (i * 31 % 7)}\n')
with open('user_forms/setA.csv', 'w') as f:
    f.write('product,date,sales\n')
    for p in ['a', 'b']:
        for i in range(24):
            f.write(f'{p},{2021 + i // 12}-{i % 12 + 1:02d}-01,{100 + i + (i * 31 % 7) + (3 if p == "b" else 0)}\n')
