import { useEffect, useState } from "react";

export const QR_FAILED = "Couldn't render QR — use the link below.";

/** The QR code of a check link, on a white tile 24 px larger than the image. */
export function CheckLinkQr({ value, size = 208 }: { value: string; size?: number }) {
  const [image, setImage] = useState<{ value: string; url: string | null } | null>(null);

  useEffect(() => {
    let gone = false;
    import("qrcode")
      .then((qr) =>
        qr.toDataURL(value, { errorCorrectionLevel: "M", margin: 1, width: size, color: { dark: "#1b1830", light: "#ffffff" } }),
      )
      .then(
        (url) => !gone && setImage({ value, url }),
        () => !gone && setImage({ value, url: null }),
      );
    return () => {
      gone = true;
    };
  }, [value, size]);

  const tile = size + 24;
  if (!image || image.value !== value) {
    return <div className="animate-pulse rounded-xl bg-surface-container-high" style={{ width: tile, height: tile }} data-testid="qr-pending" />;
  }
  if (!image.url) {
    return (
      <div className="flex items-center justify-center rounded-xl bg-surface-container p-4 text-center text-sm text-on-surface-variant" style={{ width: tile, height: tile }}>
        {QR_FAILED}
      </div>
    );
  }
  return (
    <div className="flex items-center justify-center rounded-xl bg-white shadow-sm" style={{ width: tile, height: tile }}>
      <img src={image.url} width={size} height={size} alt="Scan to start the check" />
    </div>
  );
}
