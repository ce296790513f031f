# Makes weekend_events.csv for eng_weekend_events.qtx: 120 business days from 1 January 2024,
# a level of 100 with a small repeating wiggle, and a jump of 30 on Friday 1 March 2024; a
# second series, twice the first.
import datetime
d = datetime.date(2024, 1, 1); out = ['date,value,twice']; i = 0
while len(out) <= 120:
    if d.weekday() < 5:
        v = 100 + ((i * 7) % 11 - 5) * 0.3 + (30 if d == datetime.date(2024, 3, 1) else 0)
        out.append(f'{d},{v:.3f},{2 * v:.3f}'); i += 1
    d += datetime.timedelta(days=1)
open('weekend_events.csv', 'w').write('\n'.join(out) + '\n')
