// The user code as tiles, one per character, with a middle dot for each "-". Screen readers
// hear the whole code once.
export function UserCode({ code }: { code: string }) {
  return (
    <div role="group" aria-label={`Code ${code}`} className="selectable flex items-center gap-1.5 font-mono">
      {Array.from(code).map((char, index) =>
        char === '-' ? (
          <span
            key={index}
            aria-hidden="true"
            className="w-3 text-center text-[30px] font-black text-night-950/40"
          >
            ·
          </span>
        ) : (
          <span
            key={index}
            aria-hidden="true"
            className="flex h-14 w-10 items-center justify-center rounded-[12px] bg-night-950 text-2xl font-semibold text-white"
          >
            {char}
          </span>
        ),
      )}
    </div>
  );
}
