// The ends of a snooze, in seconds since the Unix epoch, from the page's clock and time zone:
// 09:00 local time of a later day is made from the local date, so a change of daylight saving
// time in between moves nothing.
export type SnoozeKind = '1h' | '3h' | 'tomorrow' | 'week' | 'indefinite' | 'unsnooze';

const at9 = (now: Date, days: number): number =>
  Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, 9, 0, 0, 0).getTime() / 1000);

// The `until` of project_snooze: undefined ends the snooze, 0 snoozes without an end.
export function snoozeUntil(kind: SnoozeKind, now: Date): number | undefined {
  const seconds = Math.floor(now.getTime() / 1000);
  switch (kind) {
    case '1h': return seconds + 3600;
    case '3h': return seconds + 10800;
    case 'tomorrow': return at9(now, 1);
    // The next Monday; seven days ahead on a Monday.
    case 'week': return at9(now, (8 - now.getDay()) % 7 || 7);
    case 'indefinite': return 0;
    case 'unsnooze': return undefined;
  }
}

export const SNOOZE_COMMANDS: { id: string; label: string; kind: SnoozeKind }[] = [
  { id: 'snooze-1h', label: 'Snooze Project for 1 Hour', kind: '1h' },
  { id: 'snooze-3h', label: 'Snooze Project for 3 Hours', kind: '3h' },
  { id: 'snooze-tomorrow', label: 'Snooze Project Until Tomorrow', kind: 'tomorrow' },
  { id: 'snooze-week', label: 'Snooze Project Until Next Week', kind: 'week' },
  { id: 'snooze-indefinite', label: 'Snooze Project Indefinitely', kind: 'indefinite' },
  { id: 'unsnooze', label: 'Unsnooze Project', kind: 'unsnooze' },
];
