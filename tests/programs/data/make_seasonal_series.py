# Makes the series of eng_seasonal_group.qtx: weekly, business-day (Monday to Friday, and Sunday
# to Thursday), daily datetime and three-day series with a level per season and noise.
import datetime, math, random
random.seed(1)
d = datetime.date(2020, 1, 6); out = ['date,value']
for i in range(160):
    dd = d + datetime.timedelta(weeks=i)
    out.append(f'{dd},{100+10*math.sin(2*math.pi*i/52)+random.gauss(0,1):.3f}')
open('seasonal_weekly.csv', 'w').write('\n'.join(out) + '\n')
random.seed(2)
d = datetime.date(2021, 1, 4); out = ['date,value']
while len(out) <= 200:
    if d.weekday() < 5:
        out.append(f'{d},{100+5*d.weekday()+random.gauss(0,1):.3f}')
    d += datetime.timedelta(days=1)
open('seasonal_weekday.csv', 'w').write('\n'.join(out) + '\n')
d = datetime.date(2021, 1, 3); out = ['date,value']
while len(out) <= 200:
    if d.weekday() not in (4, 5):
        out.append(f'{d},{100+5*((d.weekday()+1)%7)+random.gauss(0,1):.3f}')
    d += datetime.timedelta(days=1)
open('seasonal_weekday67.csv', 'w').write('\n'.join(out) + '\n')
d = datetime.date(2021, 1, 4); out = ['date,value']
for i in range(150):
    dd = d + datetime.timedelta(days=i)
    out.append(f'{dd}T00:00:00,{100+5*dd.weekday()+random.gauss(0,1):.3f}')
open('seasonal_dtday.csv', 'w').write('\n'.join(out) + '\n')
d = datetime.date(2021, 1, 4); out = ['date,value']
for i in range(150):
    dd = d + datetime.timedelta(days=3*i)
    out.append(f'{dd},{100+random.gauss(0,1):.3f}')
open('seasonal_day3.csv', 'w').write('\n'.join(out) + '\n')
