import { cn } from "../lib/cn";

/** The product's glyph: two curved navy strokes and two violet dots on a 100 × 100 grid. */
export function LogoGlyph({ size, ink = "#101C3F", dot = "#7458FD" }: { size: number | string; ink?: string; dot?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 100 100" fill="none" aria-hidden="true">
      <path d="M18 30 C 38 30, 46 70, 66 70" stroke={ink} strokeWidth="11" strokeLinecap="round" />
      <path d="M34 30 C 54 30, 62 70, 82 70" stroke={ink} strokeWidth="11" strokeLinecap="round" opacity="0.55" />
      <circle cx="18" cy="30" r="9" fill={dot} />
      <circle cx="82" cy="70" r="9" fill={dot} />
    </svg>
  );
}

/** The product mark: the glyph at 70 % of a white rounded tile. */
export function LogoMark({ size = "2.25rem", className }: { size?: string; className?: string }) {
  return (
    <span
      className={cn("inline-flex shrink-0 items-center justify-center rounded-xl bg-white shadow-md", className)}
      style={{ width: size, height: size }}
    >
      <LogoGlyph size="70%" />
    </span>
  );
}
